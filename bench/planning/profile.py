"""One robot, family, planner and backend in this process, for a sampling profiler.

run.py spreads problems over spawned workers, which perf would have to
follow; this driver plans the same problems (seeded, or the MotionBenchMaker
ones with --source mbm) in the calling process and
prints each plan's statistics, so that a profile and its counters come from
the same runs:

    perf record -F 999 --call-graph dwarf,16384 -o perf.data -- \\
        python bench/planning/profile.py --robot ur5 --family table_pick \\
            --planner wAstar --backend auto --count 5
    perf script --no-inline -F ip,sym -i perf.data > perf.txt
    python bench/planning/perf_groups.py perf.txt --root 'wAStar::plan'

The Release build has no frame pointers, hence the dwarf call graphs; and
pybind11 strips the module in Release, so configure the profiled build with
-DCMAKE_STRIP=/bin/true to keep its symbols. A module loaded from a build
tree finds the motion primitives in ../kova/config beside its folder (a
link to config/ will do).

--context KEY=VALUE adds planner context entries (over run.py's defaults);
--backend and --planner win over the same keys given there. --stats prints
every statistic of every plan, not only the summary lines.
"""
import argparse
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import problems as sources  # noqa: E402
import run  # noqa: E402

# The counters that tell where an expansion went, summed over the plans.
# "time" is the search's; post-processing is reported apart.
SUMMED = ("num_expanded", "num_generated", "time", "postprocess_time", "vamp_time",
          "postprocess_vamp_time", "vamp_motion_checks", "postprocess_vamp_motion_checks",
          "vamp_config_checks", "vamp_coal_confirmations", "vamp_coal_overturned", "vamp_kernel_blocks",
          "action_space_successors_time", "heuristic_time", "snap_ik_time")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--robot", default="ur5")
    parser.add_argument("--source", default="seeded", choices=sources.SOURCES)
    parser.add_argument("--family", default="table_pick")
    parser.add_argument("--planner", default="wAstar")
    parser.add_argument("--backend", default="auto")
    parser.add_argument("--count", type=int, default=3, help="problems, indices first..first+count-1")
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--time-limit", type=float, default=10.0)
    parser.add_argument("--context", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--stats", action="store_true", help="print every statistic of every plan")
    args = parser.parse_args(argv)
    if args.family not in sources.families(args.source):
        parser.error(f"--family: {args.family!r} is not a {args.source} family")

    import pyqel

    context = run.parse_context(parser, args.context)
    context.update(planner_id=args.planner, validity_backend=args.backend, time_limit=repr(args.time_limit))

    gen = sources.generator(args.source, args.robot)
    totals = dict.fromkeys(SUMMED, 0.0)
    solved = 0
    wall_all = 0.0
    for index in range(args.first, args.first + args.count):
        try:
            problem = gen.problem(args.family, index, args.seed)
        except (RuntimeError, ValueError, FileNotFoundError) as e:
            print(f"{args.family}/{index}: no problem: {e}")
            continue
        pi = sources.planner_interface(gen)
        art = gen.spec.add_to(pi)
        problem.add_to(pi)
        pi.make_planner([art], dict(context))
        goal = pyqel.GoalConstraint(pyqel.JOINTS, [list(problem.goal)])
        t0 = time.perf_counter()
        traj = pi.plan(list(problem.start), goal)
        wall = time.perf_counter() - t0
        wall_all += wall
        stats = pi.get_planning_stats()
        flat = dict(stats.get("bonus_stats", {}), **{k: v for k, v in stats.items() if k != "bonus_stats"})
        ok = len(np.asarray(traj.positions)) > 0
        solved += ok
        for key in SUMMED:
            totals[key] += float(flat.get(key, 0.0))
        rate = flat["num_expanded"] / flat["time"] if flat["time"] > 0 else float("nan")
        print(f"{args.family}/{index}: {'solved' if ok else 'unsolved'} wall {wall:.3f} s "
              f"expanded {flat['num_expanded']:.0f} ({rate:.0f}/s) "
              f"coal confirmations {flat.get('vamp_coal_confirmations', 0):.0f} "
              f"overturned {flat.get('vamp_coal_overturned', 0):.0f}", flush=True)
        if args.stats:
            for key in sorted(flat):
                print(f"    {key} = {flat[key]}")
    print(f"{args.robot} {args.family} {args.planner}@{args.backend}: solved {solved}/{args.count}, "
          f"wall {wall_all:.2f} s")
    for key in SUMMED:
        print(f"  sum {key} = {totals[key]:.4g}")
    if totals["time"] > 0:
        print(f"  expansions / time over all plans = {totals['num_expanded'] / totals['time']:.0f}/s")
    # Confirmations count the search's, post-processing's and the end checks'.
    motions = totals["vamp_motion_checks"] + totals["postprocess_vamp_motion_checks"]
    sent, overturned = totals["vamp_coal_confirmations"], totals["vamp_coal_overturned"]
    if motions > 0:
        print(f"  sphere checks sent to coal = {sent:.0f} of {motions:.0f} motions ({100 * sent / motions:.1f}%), "
              f"coal overturned {100 * overturned / max(sent, 1):.1f}% of them")


if __name__ == "__main__":
    main()
