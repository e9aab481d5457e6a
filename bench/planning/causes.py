"""Why the search planners fail, and where their time goes, per robot,
planner and family: the failure-cause table of run.py --source mbm.

Each unsolved run on a valid problem gets one cause, tried in this order:

  refused   an end the lattice could not round onto a free, joined state
            (the planner's refusal names it)
  join      the plan's time limit ran out while an end was being joined to
            the lattice, before the search began
  post      the search found a path that post-processing did not return
  early     any other failure before the time limit (its message is listed
            by run.py under "early failure")
  roots     MGS at the time limit with no root graph beside the start's and
            the goal's: nothing to bridge through (with root_ik_solves 0 the
            search never asked for one: it expanded too slowly to stall)
  checks    at the time limit, validity checks took at least half the
            search time
  plateau   at the time limit, the search spent most of its time expanding:
            the heuristic led it nowhere
  limit     at the time limit on a backend that reports no check time
            (coal): checks or plateau, not told apart

Over every run (solved or not) the table gives medians of the share of the
search time spent in validity checks and of that check time spent in coal
confirmations, and the motions sent to coal over the motions the spheres
checked (search and post-processing).

plateau_table gives, for wAstar's unsolved runs, where its expansions went:
the least heuristic value it reached as a share of the start's, how many
expansions had the value of the one before (a plateau), and how many came
after the least value was last lowered (the search stalled there: with a
least value of a cell or two the end effector is at the goal and the arm
does not follow).
"""
import math

import numpy as np

PLANNERS = ("MGS", "wAstar")
# Statistics run.py keeps in each record for this table.
STATS = ("vamp_time", "vamp_coal_time", "vamp_coal_overturned", "postprocess_time", "postprocess_vamp_time",
         "mgs_graphs", "mgs_roots", "heuristic_time", "action_space_successors_time",
         "wastar_start_h", "wastar_least_h", "wastar_least_h_at", "wastar_same_h_expansions",
         "wastar_longest_same_h", "wastar_longest_stall", "wastar_final_stall")
CAUSES = ("refused", "join", "post", "early", "roots", "checks", "plateau", "limit")
CHECK_SHARE = 0.5


def _base(planner):
    return planner.split("@")[0].split("#")[0]


def cause(r, time_limit):
    """The cause of one unsolved record, one of CAUSES."""
    if r.get("lattice_refusal"):
        return "refused"
    if r.get("join_timeout"):
        return "join"
    if r.get("postprocess_time", 0.0) > 0.0:
        return "post"
    if r["wall"] < 0.95 * time_limit:
        return "early"
    if _base(r["planner"]) == "MGS" and r.get("mgs_graphs", 3) <= 2:
        return "roots"
    if not _on_spheres(r):
        return "limit"
    if r.get("time", 0.0) > 0 and r["vamp_time"] >= CHECK_SHARE * r["time"]:
        return "checks"
    return "plateau"


def _on_spheres(r):
    return r.get("backend") in ("vamp", "auto")


def _median(values):
    return float(np.median(values)) if len(values) else math.nan


def _pct(x):
    return "-" if math.isnan(x) else f"{100 * x:.0f}%"


def table(records, robots, families, planners, time_limit):
    """The table as text; empty when no MGS or wAstar run is in the records."""
    chosen = [p for p in planners if _base(p) in PLANNERS]
    if not chosen:
        return ""
    head = (f"{'robot':6} {'planner':14} {'family':22} {'unsolved':>9} " +
            " ".join(f"{c:>7}" for c in CAUSES) + f" {'checks':>7} {'coal':>6} {'to coal':>8}")
    rows = ["failure causes of the unsolved valid problems; checks: median share of the search time in",
            "validity checks, coal: median share of that time in coal confirmations, to coal: motions",
            "sent to coal over sphere motion checks", head, "-" * len(head)]
    for robot in robots:
        for planner in chosen:
            for family in families + ["all"]:
                sel = [r for r in records if r["robot"] == robot and r["planner"] == planner and "solved" in r
                       and not r.get("end_faults") and (family == "all" or r["family"] == family)]
                if not sel:
                    continue
                failed = [r for r in sel if not r["solved"]]
                counts = {c: 0 for c in CAUSES}
                for r in failed:
                    counts[cause(r, time_limit)] += 1
                check = _median([r["vamp_time"] / r["time"] for r in sel if r.get("time", 0) > 0
                                 and _on_spheres(r) and "vamp_time" in r])
                coal = _median([r["vamp_coal_time"] / (r["vamp_time"] + r.get("postprocess_vamp_time", 0.0))
                                for r in sel if "vamp_coal_time" in r and r.get("vamp_time", 0) > 0])
                motions = sum(r.get("vamp_motion_checks", 0) + r.get("postprocess_vamp_motion_checks", 0)
                              for r in sel)
                sent = sum(r.get("vamp_coal_confirmations", 0) for r in sel)
                rows.append(f"{robot:6} {planner:14} {family:22} {f'{len(failed)}/{len(sel)}':>9} " +
                            " ".join(f"{counts[c]:>7}" for c in CAUSES) +
                            f" {_pct(check):>7} {_pct(coal):>6} {_pct(sent / motions if motions else math.nan):>8}")
        rows.append("")
    return "\n".join(rows)


def plateau_table(records, robots, families, planners):
    """wAstar's unsolved runs: medians of the least h over the start's, the
    share of expansions on the value of the one before, the share after the
    last new least value, and how many stalled within 2 cells of the goal."""
    chosen = [p for p in planners if _base(p) == "wAstar"]
    if not chosen:
        return ""
    head = (f"{'robot':6} {'planner':14} {'family':22} {'unsolved':>9} {'least h':>8} {'same h':>7} "
            f"{'stalled':>8} {'at goal':>8} {'expanded':>9}")
    rows = ["wAstar's unsolved runs: least h / start h, expansions with the h of the one before, expansions",
            "after the least h was last lowered (medians), runs whose least h is 2 cells or less (at goal; bfs runs)",
            head, "-" * len(head)]
    for robot in robots:
        for planner in chosen:
            for family in families + ["all"]:
                sel = [r for r in records if r["robot"] == robot and r["planner"] == planner and "solved" in r
                       and not r["solved"] and not r.get("end_faults") and "wastar_least_h" in r
                       and (family == "all" or r["family"] == family)]
                if not sel:
                    continue
                least = _median([r["wastar_least_h"] / r["wastar_start_h"] for r in sel
                                 if r.get("wastar_start_h", 0) > 0 and r["wastar_least_h"] >= 0])
                expanded = [max(1.0, r.get("expanded", 0)) for r in sel]
                same = _median([r["wastar_same_h_expansions"] / e for r, e in zip(sel, expanded)])
                stalled = _median([r["wastar_final_stall"] / e for r, e in zip(sel, expanded)])
                # Cells of the breadth-first heuristic (100 a cell); a joint
                # heuristic's h says nothing of where the hand is.
                at_goal = sum(1 for r in sel
                              if r.get("heuristic", "bfs") == "bfs" and 0 <= r["wastar_least_h"] <= 200.0)
                rows.append(f"{robot:6} {planner:14} {family:22} {len(sel):>9} {_pct(least):>8} {_pct(same):>7} "
                            f"{_pct(stalled):>8} {at_goal:>8} {_median(expanded):>9.0f}")
        rows.append("")
    return "\n".join(rows)
