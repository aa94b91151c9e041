#pragma once

// Every test waits on an event or a condition; a deadline only stops a test that would
// otherwise hang. The tests run beside other builds on a busy machine, under the sanitizers, so
// a deadline is far above what anything takes on an idle machine: reaching one means a hang,
// never a slow machine. No test asserts how long something took.
//
// Included before every test source by the build (see tests/CMakeLists.txt), so that the test
// library's polling macros wait as long as the named deadline instead of their five seconds, and
// a failed QVERIFY2 shows its whole description (wholefailures.h).

#include "wholefailures.h"

#include <QtTest/qtestcase.h>

namespace Deadline {

// Bounds a wait for something that happens at once on an idle machine: a signal, a reply on a
// local socket, a condition polled in the event loop.
constexpr int Hang = 60000;
// Bounds a wait for a whole program: a run of the product, a server's start, an archive tool.
constexpr int Program = 300000;

} // namespace Deadline

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), Deadline::Hang)
#define QTRY_VERIFY2(expr, messageExpression)                                                     \
    QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), Deadline::Hang)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, Deadline::Hang)
