#pragma once

#include "installer/wizard/packagemanagerpage.h"

namespace Nuvex {

// Registered by the maintenance wizard after the finished page: closes the wizard when the
// program must restart for real, otherwise asks the wizard to start over at the introduction.
class RestartPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit RestartPage(PackageManagerCore *core);
    ~RestartPage() override;

    int nextId() const override;

    void entering() override;
    void leaving() override;

signals:
    void restart();
};

} // namespace Nuvex
