#include "verbosewriter.h"

#include "plainverbosewriteroutput.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace Nuvex {

Q_GLOBAL_STATIC(VerboseWriter, globalVerboseWriter)

VerboseWriter::VerboseWriter()
    : m_startTime(QDateTime::currentDateTime().toString(Qt::TextDate))
{
}

VerboseWriter::~VerboseWriter()
{
    bool recording;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        recording = m_recording;
    }
    if (recording) {
        PlainVerboseWriterOutput output;
        flush(&output);
    }
}

VerboseWriter *VerboseWriter::instance()
{
    return globalVerboseWriter();
}

void VerboseWriter::appendLine(const QString &line)
{
    // Nothing in here may log: the message handler calls this while it holds its line lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_recording)
        return;
    m_buffer += line.toLocal8Bit();
    m_buffer += '\n';
}

void VerboseWriter::setFileName(const QString &fileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fileName = fileName;
}

bool VerboseWriter::flush(VerboseWriterOutput *output, bool keepRecording)
{
    QString fileName;
    QByteArray data;
    bool headerWritten = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fileName.isEmpty() || !m_recording)
            return true;
        fileName = m_fileName;
        data = m_buffer;
        headerWritten = m_headerWritten;
    }
    const int taken = data.size();
    // A target directory that is not there yet keeps the lines for a later flush.
    if (!QFileInfo(fileName).absoluteDir().exists())
        return true;

    if (!headerWritten) {
        data.prepend(
            (QLatin1String("************************************* Invoked: ") + m_startTime + '\n')
                .toLocal8Bit());
    }

    // The output may log (a permission warning); that line comes back through appendLine, so
    // the lock is not held while writing.
    if (!output->write(
            fileName, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, data)) {
        return false;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = keepRecording;
    m_headerWritten = true;
    // Lines that came while the block was written stay for the next flush.
    m_buffer.remove(0, taken);
    return true;
}

} // namespace Nuvex
