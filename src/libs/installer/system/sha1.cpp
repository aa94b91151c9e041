#include "sha1.h"

#include "errors.h"

#include <QCoreApplication>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace Nuvex {

namespace {

// The library fails these without memory, with a broken build of itself, or where its
// configuration offers no SHA-1 (a set of providers without it): a digest that cannot be had
// fails the work that needs it, in the library's own words, like any other error.
void check(bool ok)
{
    if (ok)
        return;
    QString reason;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        // The first is the cause; the queue is emptied for whoever asks next.
        if (!reason.isEmpty())
            continue;
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = QString::fromLatin1(text);
    }
    if (reason.isEmpty())
        reason = QCoreApplication::translate("Nuvex", "the library gave no reason");
    throw Error(
        QCoreApplication::translate("Nuvex", "Cannot compute a SHA-1 digest: %1").arg(reason));
}

} // namespace

struct Sha1::Context
{
    Context()
        : context(EVP_MD_CTX_new())
    {
        check(context != nullptr);
    }
    ~Context() { EVP_MD_CTX_free(context); }

    EVP_MD_CTX *context;
};

Sha1::Sha1()
    : m_context(new Context)
{
    reset();
}

Sha1::~Sha1() = default;

void Sha1::reset()
{
    check(EVP_DigestInit_ex(m_context->context, EVP_sha1(), nullptr) == 1);
}

void Sha1::addData(const char *data, qint64 length)
{
    if (length > 0)
        check(EVP_DigestUpdate(m_context->context, data, size_t(length)) == 1);
}

QByteArray Sha1::result() const
{
    // The digest ends a context: a copy ends, so that more data and a second answer can follow.
    Context copy;
    check(EVP_MD_CTX_copy_ex(copy.context, m_context->context) == 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(copy.context, digest, &length) == 1);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace Nuvex
