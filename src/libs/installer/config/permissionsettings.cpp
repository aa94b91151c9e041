#include "permissionsettings.h"

#include "repository.h"
#include "repositorycategory.h"

#include "installer/system/globals.h"

#include <QFile>

#include <algorithm>

namespace Nuvex {

static bool variantHoldsCredentials(const QVariant &variant)
{
    if (variant.userType() == qMetaTypeId<Repository>())
        return !variant.value<Repository>().password().isEmpty();
    if (variant.userType() == QMetaType::QVariantList) {
        const QVariantList list = variant.toList();
        return std::any_of(list.cbegin(), list.cend(), variantHoldsCredentials);
    }
    if (variant.userType() == QMetaType::QVariantMap) {
        const QVariantMap map = variant.toMap();
        return std::any_of(map.cbegin(), map.cend(), variantHoldsCredentials);
    }
    if (variant.userType() == QMetaType::QVariantHash) {
        const QVariantHash hash = variant.toHash();
        return std::any_of(hash.cbegin(), hash.cend(), variantHoldsCredentials);
    }
    return false;
}

void PermissionSettings::registerValueTypes()
{
    Repository::registerMetaType();
    RepositoryCategory::registerMetaType();
}

bool PermissionSettings::holdsCredentials() const
{
    const QStringList keys = allKeys();
    for (const QString &key : keys) {
        const QVariant value = this->value(key);
        const QString name = key.section(QLatin1Char('/'), -1);
        if (name.contains(QLatin1String("password"), Qt::CaseInsensitive)
            && !value.toString().isEmpty()) {
            return true;
        }
        if (variantHoldsCredentials(value))
            return true;
    }
    return false;
}

PermissionSettings::~PermissionSettings()
{
    const QString file = fileName();
    if (file.isEmpty())
        return;

    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser;
    const bool secret = holdsCredentials();
    // Narrow an existing file before writing: the writer keeps the permissions of the file it
    // replaces, so the secret never lands in a file others can read.
    if (secret) {
        QFile target(file);
        if (target.exists())
            target.setPermissions(target.permissions() & ownerOnly);
        else if (target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            target.setPermissions(ownerOnly);
    }
    sync();
    if (status() != QSettings::NoError) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Cannot write settings file" << file << "status" << status();
    }

    if (!QFile::exists(file))
        return;
    if (secret) {
        QFile::setPermissions(file, QFile::permissions(file) & ownerOnly);
    } else {
        QFile::setPermissions(
            file, QFile::permissions(file) | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
}

} // namespace Nuvex
