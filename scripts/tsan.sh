#!/usr/bin/env bash
# Builds the threaded planners' tests with ThreadSanitizer (only those
# targets) and runs them as a stress: the grid search read from several
# threads, the parallel search and the multi-graph search on grid worlds,
# then wPA*SE and MGS planning the Panda on 1 to 8 threads. Any report fails
# the run. Not part of scripts/test.sh: the instrumented core takes a quarter
# of an hour to build on two cores.
#
#   bash scripts/tsan.sh                 # build dir build/tsan
#   JOBS=4 REPEAT=5 bash scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=build/tsan
JOBS=${JOBS:-2}
REPEAT=${REPEAT:-20}
TARGETS=(search_test pase_test wpase_test mgs_test mgs_action_space_test mgs_planners_test)

flags="-O1 -g1 -fno-omit-frame-pointer -fsanitize=thread"
export PATH="$ROOT/.venv/bin:$PATH"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Tsan \
  -DCMAKE_CXX_FLAGS_TSAN="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS_TSAN="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS_TSAN="-fsanitize=thread" \
  -DPython_EXECUTABLE="$ROOT/.venv/bin/python" -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_TESTS=ON > /dev/null
start=$SECONDS
cmake --build "$BUILD" --target "${TARGETS[@]}" -j "$JOBS"
echo "tsan build: $((SECONDS - start)) s"

# The wheels' pinocchio and coal are not instrumented; no report from them
# has needed a suppression so far.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
start=$SECONDS
"$BUILD/tests/search/search_test" --gtest_filter='BFS3D*' --gtest_repeat=3 --gtest_brief=1
"$BUILD/tests/search/pase_test" --gtest_repeat="$REPEAT" --gtest_brief=1
"$BUILD/tests/search/mgs_test" --gtest_brief=1
"$BUILD/tests/planners/wpase_test" --gtest_filter='WPasePlanTest.*' --gtest_repeat=2 --gtest_brief=1
"$BUILD/tests/action_space/mgs_action_space_test" --gtest_brief=1
"$BUILD/tests/planners/mgs_planners_test" --gtest_brief=1
echo "tsan tests: $((SECONDS - start)) s"
