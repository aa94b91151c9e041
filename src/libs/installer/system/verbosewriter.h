#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

namespace Nuvex {

class VerboseWriterOutput;

// The installation log: every log line of the run, held in memory until the run names its
// file and flushes them as one block under an "Invoked: " header.
class VerboseWriter
{
public:
    VerboseWriter();
    ~VerboseWriter();

    // Null once the log has been destroyed at exit.
    static VerboseWriter *instance();

    void appendLine(const QString &line);
    void setFileName(const QString &fileName);
    // Writes the lines held so far. With keepRecording the log goes on taking lines, and the
    // next flush appends them to the same block (without a second header).
    bool flush(VerboseWriterOutput *output, bool keepRecording = false);

private:
    Q_DISABLE_COPY(VerboseWriter)

    // Lines come from every thread that logs; the flush runs on the main thread.
    std::mutex m_mutex;
    QByteArray m_buffer;
    bool m_recording = true;
    bool m_headerWritten = false;
    QString m_fileName;
    const QString m_startTime;
};

} // namespace Nuvex
