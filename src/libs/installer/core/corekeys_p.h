#pragma once

// Keys of the core's values that several of the core's sources name.

#include <QString>

namespace Nuvex {
namespace CoreKeys {

const QString scTargetDir = QStringLiteral("TargetDir");

} // namespace CoreKeys
} // namespace Nuvex
