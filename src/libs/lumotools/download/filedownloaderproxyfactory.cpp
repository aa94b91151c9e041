/*
 * Defines the destructor out of line, giving the abstract class one home.
 */
#include "filedownloaderproxyfactory.h"

namespace LumoUpdater {

FileDownloaderProxyFactory::~FileDownloaderProxyFactory() = default;

} // namespace LumoUpdater
