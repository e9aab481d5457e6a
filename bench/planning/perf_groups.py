"""Where a plan's time goes: perf samples grouped by what the planner was doing.

Reads the text of `perf script --no-inline -F ip,sym` (a recording made with
--call-graph dwarf of bench/planning/profile.py), keeps the samples whose
stack holds the root frame (default: PlannerInterface::Plan), and prints the
share of each group, the top self-time functions and the top inclusive ones:

    perf script --no-inline -F ip,sym -i perf.data > perf.txt
    python bench/planning/perf_groups.py perf.txt --root 'wAStar::plan'

A sample goes to the first group, in the order of GROUPS, that one of its
frames below the root matches; allocation is told by the leaf frame only, so
that an allocation inside a coal check counts as the check.
"""
import argparse
import collections
import re

# Outer phases first: a coal check inside post-processing is post-processing.
GROUPS = (
    ("postprocess", r"trajectory_processing::postProcessPath"),
    ("start/goal checks", r"stateProblem|endsArePlannable|startEnds|handGoalToHeuristic"),
    ("coal hull build", r"CoalValidityChecker::currentPlan|CoalValidityChecker::hullOf"),
    ("coal confirmation of sphere-colliding motions", r"VampBackend::coalMotion|VampBackend::coalState"),
    ("certified coal motions", r"CoalValidityChecker::isMotionValid"),
    ("coal state checks", r"CoalValidityChecker::isStateValid|CoalValidityChecker::isClear"),
    ("sync/scene", r"refreshIfStale|syncEnvironment|fingerprint|VampEnvironmentSync"),
    ("snap IK", r"[Ss]nap|computeIK|[Ii]nverseKinematics"),
    ("BFS heuristic", r"BFSHeuristic|BFS_3D"),
    ("sphere kernel", r"vamp::|VampBackend::are|VampBackend::is|VampRobot"),
    ("FK (pinocchio)", r"pinocchio::|forwardKinematics|getCurrEEPose|endEffectorPose"),
    ("state creation/hashing", r"getOrCreate|[Hh]ash|createState|_Hashtable"),
)
ALLOCATION = re.compile(r"malloc|_int_free|\bfree\b|operator new|operator delete|cfree")
OUTER = {"postprocess", "start/goal checks", "coal hull build", "coal confirmation of sphere-colliding motions",
         "certified coal motions", "coal state checks", "sync/scene"}


def read_samples(path):
    samples, frames = [], []
    with open(path, errors="replace") as f:
        for line in f:
            if not line.strip():
                if frames:
                    samples.append(frames)
                frames = []
                continue
            parts = line.strip().split(None, 1)
            frames.append(re.sub(r"\+0x[0-9a-f]+$", "", parts[1] if len(parts) > 1 else "?"))
    if frames:
        samples.append(frames)
    return samples


def short(symbol):
    symbol = re.sub(r"\(.*", "", symbol)
    while True:  # template arguments out, innermost first
        shorter = re.sub(r"<[^<>]*>", "<>", symbol)
        if shorter == symbol:
            break
        symbol = shorter
    return re.sub(r"(<>)+", "<>", symbol)[:90]


def group_of(frames):
    for name, pattern in GROUPS_RE:
        if any(pattern.search(x) for x in frames):
            if name not in OUTER and frames and ALLOCATION.search(frames[0]):
                return "allocation"
            return name
    return "allocation" if frames and ALLOCATION.search(frames[0]) else "other"


GROUPS_RE = [(n, re.compile(p)) for n, p in GROUPS]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("script", help="output of perf script --no-inline -F ip,sym")
    parser.add_argument("--root", default=r"PlannerInterface::Plan\b", help="regex of the frame to measure under")
    parser.add_argument("--freq", type=float, default=999.0, help="perf record -F, to print seconds")
    parser.add_argument("--top", type=int, default=12)
    args = parser.parse_args(argv)

    root = re.compile(args.root)
    samples = read_samples(args.script)
    kept = []
    for frames in samples:
        k = next((i for i, x in enumerate(frames) if root.search(x)), None)
        if k is not None:
            kept.append(frames[:k])
    n = len(kept)
    print(f"{n} of {len(samples)} samples under {args.root}, about {n / args.freq:.2f} s")
    if not n:
        return
    groups, own, inclusive = collections.Counter(), collections.Counter(), collections.Counter()
    for frames in kept:
        groups[group_of(frames)] += 1
        own[short(frames[0]) if frames else "(the root itself)"] += 1
        for name in {short(x) for x in frames}:
            inclusive[name] += 1
    for title, counter, top in (("groups", groups, None), ("self", own, args.top),
                                ("inclusive", inclusive, 2 * args.top)):
        print(f"{title}:")
        for name, c in counter.most_common(top):
            print(f"  {100 * c / n:5.1f}%  {name}")


if __name__ == "__main__":
    main()
