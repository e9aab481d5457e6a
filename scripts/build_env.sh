# Sourced by the build scripts: the compiler cache, where one is installed,
# keyed on paths relative to the repository, so that a clone in another
# folder hits what this one filled.
if command -v ccache > /dev/null; then
  export CCACHE_BASEDIR="$ROOT"
  export CCACHE_NOHASHDIR=1
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
