#pragma once

// Access ACLs on the test's files, set without the acl package: the attribute the system keeps
// them in, written as it stores it.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/xattr.h>

// Gives the folder an access ACL, as the system stores it in "system.posix_acl_access": its
// owner's, group's and others' entries from its mode, the mask from its group bits, and the
// named entries of the text ("u:<id>:<permission>" and "g:<id>:<permission>", the permission
// an octal digit, separated by commas). "g::<permission>" gives the owning group's entry a
// permission of its own (the mode's group bits are the mask then). An empty text when it is
// set, else the system's error.
inline QString setAccessAcl(const QString &path, const QString &text)
{
    struct stat status;
    const QByteArray encoded = QFile::encodeName(path);
    if (::stat(encoded.constData(), &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    QMap<quint32, quint16> users;
    QMap<quint32, quint16> groups;
    quint16 owningGroup = quint16((status.st_mode >> 3) & 7);
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'));
        const quint16 permission = quint16(parts.last().toUShort());
        if (parts.first() == QLatin1String("u"))
            users.insert(parts.at(1).toUInt(), permission);
        else if (parts.at(1).isEmpty())
            owningGroup = permission;
        else
            groups.insert(parts.at(1).toUInt(), permission);
    }
    QByteArray value;
    const auto add = [&value](quint32 number, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value.append(char((number >> (8 * i)) & 0xff));
    };
    const auto entry = [&add](quint16 tag, quint16 permission, quint32 id) {
        add(tag, 2);
        add(permission, 2);
        add(id, 4);
    };
    const quint32 undefined = 0xffffffffu;
    add(2, 4);
    entry(0x01, quint16((status.st_mode >> 6) & 7), undefined);
    for (auto it = users.cbegin(); it != users.cend(); ++it)
        entry(0x02, it.value(), it.key());
    entry(0x04, owningGroup, undefined);
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        entry(0x08, it.value(), it.key());
    entry(0x10, quint16((status.st_mode >> 3) & 7), undefined);
    entry(0x20, quint16(status.st_mode & 7), undefined);
    if (::setxattr(encoded.constData(), "system.posix_acl_access", value.constData(),
            size_t(value.size()), 0)
        != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return QString();
}
