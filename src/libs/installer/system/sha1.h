#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>

namespace Nuvex {

// SHA-1 as QCryptographicHash computes it, on the processor's SHA instructions where it has
// them (several times faster than the toolkit's portable code, which would otherwise take about
// a sixth of an installation's processor time checking payloads), and through
// QCryptographicHash everywhere else.
class Sha1
{
public:
    Sha1();

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The digest of everything added since the start or the last reset; asking twice gives the
    // same digest.
    QByteArray result() const;
    void reset();

    // Whether this processor has the instructions (and they are not turned off with
    // SANDREL_SHA1_PORTABLE=1, which the tests use to compare both ways).
    static bool hasInstructions();

private:
    bool m_instructions;
    QCryptographicHash m_portable { QCryptographicHash::Sha1 };
    std::uint32_t m_state[5];
    unsigned char m_block[64];
    int m_blockUsed = 0;
    std::uint64_t m_length = 0;
};

} // namespace Nuvex
