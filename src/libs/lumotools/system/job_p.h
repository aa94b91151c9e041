#pragma once

#include "job.h"

#include <QString>
#include <QTimer>

class JobPrivate
{
public:
    explicit JobPrivate(Job *job)
        : q(job)
    {
        timer.setSingleShot(false);
    }

    Job *const q;
    int error = 0;
    QString errorString;
    Job::Capabilities capabilities;
    bool autoDelete = true;
    quint64 totalAmount = 100;
    quint64 processedAmount = 0;
    int timeout = -1;
    QTimer timer;
    // Receivers handle the end of a run exactly once, whoever reports it first.
    bool finished = false;
    // A start queued on the event loop and not yet run; several queued starts run the work once.
    bool startPending = false;
};
