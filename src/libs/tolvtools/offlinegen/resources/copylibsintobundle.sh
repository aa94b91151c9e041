#!/bin/sh
# Run on a freshly assembled bundle with the bundle's path as its only argument. The Linux
# installer links the libraries it needs from the system, so there is nothing to copy into it.
exit 0
