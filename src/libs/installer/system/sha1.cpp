#include "sha1.h"

#include <openssl/evp.h>

#include <new>

namespace Nuvex {

struct Sha1::Context
{
    Context()
        : context(EVP_MD_CTX_new())
    {
        if (!context)
            throw std::bad_alloc();
    }
    ~Context() { EVP_MD_CTX_free(context); }

    EVP_MD_CTX *context;
};

namespace {

// The library fails these only without memory or with a broken build of itself.
void check(int ok)
{
    if (ok != 1)
        throw std::bad_alloc();
}

} // namespace

Sha1::Sha1()
    : m_context(new Context)
{
    reset();
}

Sha1::~Sha1() = default;

void Sha1::reset()
{
    check(EVP_DigestInit_ex(m_context->context, EVP_sha1(), nullptr));
}

void Sha1::addData(const char *data, qint64 length)
{
    if (length > 0)
        check(EVP_DigestUpdate(m_context->context, data, size_t(length)));
}

QByteArray Sha1::result() const
{
    // The digest ends a context: a copy ends, so that more data and a second answer can follow.
    Context copy;
    check(EVP_MD_CTX_copy_ex(copy.context, m_context->context));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(copy.context, digest, &length));
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace Nuvex
