// The 7z layer's common part: the process prepared for archive work, the last failure kept for
// diagnostics and the texts of failure codes.
#include "lib7z_facade.h"

#include "installer/archive/lib7z_p.h"
#include "installer/archive/utf8locale.h"

#include <mutex>
#include <shared_mutex>

namespace Lib7z {

using namespace Private;

namespace {

// The lock is made at its first use, which C++ guards against concurrent callers, so code running
// before main() can record a failure too.
std::shared_mutex &lastErrorLock()
{
    static std::shared_mutex lock;
    return lock;
}

QString &lastErrorText()
{
    static QString text;
    return text;
}

} // namespace

void initSevenZ()
{
    Nuvex::ensureUtf8Locale();
}

QString lastError()
{
    // Readers share the lock, and the returned copy is made before it is released, so a concurrent
    // setLastError() cannot change the text under the caller.
    std::shared_lock<std::shared_mutex> lock(lastErrorLock());
    return lastErrorText();
}

void setLastError(const QString &error)
{
    std::unique_lock<std::shared_mutex> lock(lastErrorLock());
    lastErrorText() = error;
}

QString errorMessageFrom7zResult(const qint32 &code)
{
    Q_ASSERT_X(code != 0, Q_FUNC_INFO, "S_OK value is not a valid error code.");
    const char *name = nullptr;
    // Codes listed here are shown by name, so E_FAIL gives "Internal code: E_FAIL". E_OUTOFMEMORY
    // has its own sentence, and an unlisted code appears as a signed decimal number: 5 gives
    // "Error: 5".
    switch (code) {
    case E_NOTIMPL:
        name = "E_NOTIMPL";
        break;
    case E_NOINTERFACE:
        name = "E_NOINTERFACE";
        break;
    case E_ABORT:
        name = "E_ABORT";
        break;
    case E_FAIL:
        name = "E_FAIL";
        break;
    case STG_E_INVALIDFUNCTION:
        name = "STG_E_INVALIDFUNCTION";
        break;
    case E_INVALIDARG:
        name = "E_INVALIDARG";
        break;
    case E_OUTOFMEMORY:
        return tr("Not enough memory");
    default:
        return tr("Error: %1").arg(code);
    }
    return tr("Internal code: %1").arg(QLatin1String(name));
}

} // namespace Lib7z
