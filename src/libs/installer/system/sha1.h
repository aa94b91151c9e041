#pragma once

#include <QByteArray>

#include <memory>

namespace Nuvex {

// SHA-1 of the payloads and journals, by OpenSSL's libcrypto: a hash that guards what is
// installed belongs to a well-kept library, which also takes the processor's SHA instructions
// where it has them. A failure of the library throws Nuvex::Error.
class Sha1
{
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The digest of everything added since the start or the last reset; asking twice gives the
    // same digest.
    QByteArray result() const;
    void reset();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace Nuvex
