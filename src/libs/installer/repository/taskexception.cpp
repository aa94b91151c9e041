/*
 * Defines the virtual destructors of both task exceptions in one translation unit.
 */
#include "taskexception.h"

namespace Nuvex {

TaskException::~TaskException() = default;

AuthenticationRequiredException::~AuthenticationRequiredException() = default;

} // namespace Nuvex
