/*
 * Publishes strings through Qt's property system, so that code holding only the meta-object can
 * read them by name, each through the getter it names.
 */
#pragma once

#include <QObject>
#include <QString>

namespace Nuvex {

// The operating system's identification as scripts see it ("systemInfo").
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentCpuArchitecture READ currentCpuArchitecture CONSTANT)
    Q_PROPERTY(QString kernelType READ kernelType CONSTANT)
    Q_PROPERTY(QString kernelVersion READ kernelVersion CONSTANT)
    Q_PROPERTY(QString productType READ productType CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString prettyProductName READ prettyProductName CONSTANT)

public:
    explicit SystemInfo(QObject *parent = nullptr);

    // The properties are CONSTANT and have no change signal: this and the getters below must keep
    // returning the same text while the object lives.
    QString currentCpuArchitecture() const;
    QString kernelType() const;
    QString kernelVersion() const;
    QString productType() const;
    QString productVersion() const;
    QString prettyProductName() const;
};

} // namespace Nuvex
