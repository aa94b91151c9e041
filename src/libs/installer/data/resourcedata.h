#pragma once

#include <QByteArray>

namespace Nuvex {

// Compiled resource data ("rcc -binary") as the toolkit registers it from memory. The toolkit
// trusts every offset inside such data: a damaged or crafted meta resource would make it read
// far past the buffer at the first lookup, and a walk of a tree whose names are empty or hold a
// "/" never ends. True when the header, every node of the tree, every name and every payload lie
// inside the data, every name below the root is a plain one, and the tree is a tree (no node
// reached twice).
bool isWellFormedResourceData(const QByteArray &data);

} // namespace Nuvex
