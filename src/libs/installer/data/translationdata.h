#pragma once

#include <QByteArray>

namespace Nuvex {

// Whether a compiled translation (".qm", made by lrelease) can be given to QTranslator::load()
// from memory. The toolkit checks only that each block lies inside the data; at each lookup it
// follows the offsets and lengths inside the blocks without a check, so a damaged or crafted
// file (a component's, from a repository) would crash the program at its first translated text.
// False when a lookup could read outside the data (the terminating zero of the byte array
// included: lrelease leaves the last chain of context names unended, and that zero ends it), when
// the context table has no buckets, or when the file names further translation files to load
// (those would be loaded unchecked).
bool isSoundTranslation(const QByteArray &qm);

} // namespace Nuvex
