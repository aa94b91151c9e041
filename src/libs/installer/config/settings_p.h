#pragma once

#include "settings.h"

#include <QSharedData>

namespace Nuvex {

class Settings::Private : public QSharedData
{
public:
    // Repository and category keys hold one value per element; every other key holds one.
    QMultiHash<QString, QVariant> m_data;
    bool m_replacementRepos = false;

    void setSingleValue(const QString &key, const QVariant &value);
    QString absolutePathFromKey(const QString &key, const QString &suffix = QString()) const;
};

} // namespace Nuvex
