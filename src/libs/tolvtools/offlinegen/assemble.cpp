#include "assemble.h"

#include "installer/config/settings.h"

#include <QFile>

namespace NuvexTools {

BundleBackup::BundleBackup(const QString &path)
    : bundlePath(path)
{
}

BundleBackup::~BundleBackup() = default;

void BundleBackup::release() const
{
    backupPath.clear();
}

int assemble(Input input, const Nuvex::Settings &settings, const QString &signingIdentity)
{
    Q_UNUSED(input)
    Q_UNUSED(settings)
    Q_UNUSED(signingIdentity)
    return 1;
}

void chmod755(const QString &path)
{
    QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther);
}

} // namespace NuvexTools
