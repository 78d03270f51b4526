#!/bin/sh
# An llvm-mca that does not know the host, as Debian's llvm-mca 14 on a Zen 5. It answers only --version:
# with no processor named, nothing else may be asked of it.
if [ "$1" = "--version" ]; then
  printf 'Debian LLVM version 14.0.6\n  Optimized build.\n  Default target: x86_64-pc-linux-gnu\n  Host CPU: (unknown)\n'
  exit 0
fi
echo "fake llvm-mca: asked to model although it named no processor: $*" >&2
exit 1
