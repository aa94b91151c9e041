#pragma once

#include <QObject>

class JobPrivate;

// Base of long-running work driven by the event loop: started asynchronously, cancelable when
// the subclass allows it, finished once with an error code and text.
class Job : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    enum Capability { Cancelable = 0x1 };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    // 0 is success and 1 a cancellation; subclasses add codes of their own.
    int error() const;
    QString errorString() const;

    int timeout() const;
    void setTimeout(int milliseconds);

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

    void waitForFinished();

Q_SIGNALS:
    void started(Job *job);
    void finished(Job *job);
    void infoMessage(Job *job, const QString &message);
    void progress(Job *job, quint64 processed, quint64 total);
    void totalProgress(quint64 total);

public Q_SLOTS:
    void start();
    void cancel();

protected:
    virtual void doStart() = 0;
    virtual void doCancel() = 0;

    Capabilities capabilities() const;
    void setCapabilities(Capabilities capabilities);

    void setError(int error);
    void setErrorString(const QString &errorString);

    void emitFinished();
    void emitFinishedWithError(int error, const QString &errorString);

    void setTotalAmount(quint64 amount);
    void setProcessedAmount(quint64 amount);

private Q_SLOTS:
    void onFinished();
    void delayedStart();

private:
    friend class JobPrivate;
    JobPrivate *const d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Job::Capabilities)
