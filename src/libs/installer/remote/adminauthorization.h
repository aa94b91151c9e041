#pragma once

#include <QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Nuvex {

class AdminAuthorization
{
public:
    // Runs the program with administrator rights; false when that cannot be done here.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments);
    // True when the effective user id is 0.
    static bool hasAdminRights();
};

} // namespace Nuvex
