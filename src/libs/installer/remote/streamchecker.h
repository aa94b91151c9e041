#pragma once

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QDataStream;
QT_END_NAMESPACE

namespace Nuvex {

// Holds the data stream of one request. A request must carry exactly the values its command
// reads: a value that fails to decode, or bytes left over, mean the two ends disagree about the
// command, and nothing that was read from it can be trusted.
class StreamChecker
{
public:
    explicit StreamChecker(const QDataStream *stream);

    // True when every value decoded and the whole payload was read.
    bool isSound() const;

private:
    const QDataStream *m_stream;
};

} // namespace Nuvex
