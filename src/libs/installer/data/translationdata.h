#pragma once

#include <QByteArray>

namespace Nuvex {

// A compiled translation (".qm", made by lrelease) made ready for QTranslator::load() from
// memory, given with the size of the translation itself: the translation followed by zero bytes.
// The toolkit checks only that each block lies inside the data; at each lookup it follows the
// offsets and lengths inside the blocks without a check, so a damaged or crafted file (a
// component's, from a repository) would crash the program at its first translated text, and a
// lookup of a context that a file of lrelease lacks may read on past the file's end, which the
// zeros end. Empty when a lookup could read outside those bytes, when the context table has no
// buckets, or when the file names further translation files to load (those would be loaded
// unchecked).
QByteArray loadableTranslation(const QByteArray &qm);

} // namespace Nuvex
