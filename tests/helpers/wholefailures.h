#pragma once

// A failed QVERIFY2 shows its whole description. The test library cuts the message of a failed
// verification at about a thousand bytes, and a run's output, which tests hand to it, is longer:
// what was cut was mostly the end, where a run says why it ended. A failure reported through
// qFail is shown whole, and the description is made only when the check failed.
//
// Included before every test source, with deadlines.h.

#include <QtTest/qtestcase.h>

#include <QByteArray>

namespace WholeFailures {

// Messages beyond this keep their beginning and their end, where the reasons are.
constexpr int MaximumMessage = 256 * 1024;
constexpr int KeptBeginning = 16 * 1024;

inline bool fail(const char *statement, const char *description, const char *file, int line)
{
    QByteArray message = QByteArray("'") + statement + "' returned FALSE. ("
        + QByteArray(description ? description : "") + ')';
    if (message.size() > MaximumMessage) {
        message = message.left(KeptBeginning) + "\n[... "
            + QByteArray::number(message.size() - MaximumMessage) + " bytes left out ...]\n"
            + message.right(MaximumMessage - KeptBeginning);
    }
    QTest::qFail(message.constData(), file, line);
    // Goes on only where the failure was expected (QEXPECT_FAIL with Continue).
    return !QTest::currentTestFailed();
}

} // namespace WholeFailures

#undef QVERIFY2
#define QVERIFY2(statement, description)                                                           \
    do {                                                                                           \
        if (statement) {                                                                           \
            if (!QTest::qVerify(true, #statement, "", __FILE__, __LINE__))                         \
                return;                                                                            \
        } else if (!WholeFailures::fail(                                                           \
                       #statement, static_cast<const char *>(description), __FILE__, __LINE__)) {  \
            return;                                                                                \
        }                                                                                          \
    } while (false)
