"""The benchmark's aims, each printed as: aim, measured figure, met / not met.
Only aims whose planners ran are printed."""
import math

import numpy as np

RRTC = "vamp_rrtc"
PEER = "vamp-peer"


def _median(values):
    return float(np.median(values)) if len(values) else math.nan


def _runs(records, robot, planner, family=None):
    return [r for r in records if r["robot"] == robot and r["planner"] == planner and "solved" in r
            and (family is None or r["family"] == family)]


def _row(aim, figure, met):
    return f"  {aim:72} {figure:48} {'met' if met else 'NOT MET'}"


def _rrtc(records, robots, families, planners):
    rows = []
    if RRTC not in planners:
        return rows
    worst, where, invalid = math.inf, "", 0
    for robot in robots:
        for family in families:
            sel = _runs(records, robot, RRTC, family)
            if not sel:
                continue
            fast = sum(1 for r in sel if r["solved"] and r["wall"] <= 1.0) / len(sel)
            invalid += sum(1 for r in sel if r["solved"] and r["invalid"])
            if fast < worst:
                worst, where = fast, f"{robot}/{family}"
    if where:
        rows.append(_row(f"{RRTC}: >= 99% solved within 1 s, every robot and family",
                         f"lowest {100 * worst:.0f}% ({where})", worst >= 0.99))
        rows.append(_row(f"{RRTC}: 0 invalid", f"{invalid} invalid", invalid == 0))
    if "panda" in robots:
        times = [r["time"] for r in _runs(records, "panda", RRTC) if r["solved"]]
        t = _median(times)
        rows.append(_row(f"{RRTC}: median planning time < 1 ms on the Panda",
                         f"{1e3 * t:.3f} ms (n={len(times)})" if times else "none solved", t < 1e-3))
    if PEER in planners:
        for robot in robots:
            ours = {(r["family"], r["index"]): r["time"] for r in _runs(records, robot, RRTC) if r["solved"]}
            peer = {(r["family"], r["index"]): r["time"] for r in _runs(records, robot, PEER) if r["solved"]}
            both = sorted(set(ours) & set(peer))
            if not both:
                continue
            a, b = _median([ours[k] for k in both]), _median([peer[k] for k in both])
            rows.append(_row(f"{RRTC}: median time <= 2x the VAMP peer's ({robot})",
                             f"{1e3 * a:.3f} / {1e3 * b:.3f} ms = {a / b:.1f}x (n={len(both)})", a <= 2 * b))
    return rows


def _auto(records, robots, families, planners):
    rows = []
    for auto in [p for p in planners if p.endswith("@auto") and p.split("#")[0].split("@")[0] in ("MGS", "wAstar")]:
        coal = auto[: -len("@auto")] + "@coal"
        base = auto.split("@")[0]
        if coal in planners:
            worst, where = -1, ""
            for robot in robots:
                for family in families:
                    a = {r["index"] for r in _runs(records, robot, auto, family) if r["solved"]}
                    c = {r["index"] for r in _runs(records, robot, coal, family) if r["solved"]}
                    if len(c - a) > worst:
                        worst, where = len(c - a), f"{robot}/{family}"
            rows.append(_row(f"{auto}: solves what {coal} solves, within 1 per family",
                             f"at most {worst} missed ({where})", worst <= 1))
        invalid = sum(1 for robot in robots for r in _runs(records, robot, auto) if r["solved"] and r["invalid"])
        rows.append(_row(f"{auto}: 0 invalid", f"{invalid} invalid", invalid == 0))
        if base.startswith("MGS"):
            for robot in robots:
                sel = _runs(records, robot, auto)
                if sel:
                    rate = sum(r["solved"] for r in sel) / len(sel)
                    rows.append(_row(f"{auto}: >= 95% solved ({robot})", f"{100 * rate:.0f}% of {len(sel)}",
                                     rate >= 0.95))
        if base == "wAstar" and coal in planners:
            for robot in robots:
                def rate(p):
                    return _median([r["expanded"] / r["time"] for r in _runs(records, robot, p)
                                    if r["solved"] and r["time"] > 0])
                a, c = rate(auto), rate(coal)
                rows.append(_row(f"{auto}: expansions/s >= 5x {coal}'s ({robot})",
                                 f"{a:.0f} / {c:.0f} = {a / c:.1f}x", a >= 5 * c))
    return rows


def report(records, robots, families, planners):
    rows = _rrtc(records, robots, families, planners) + _auto(records, robots, families, planners)
    if not rows:
        return ""
    return "\n".join(["aims (aim, measured, met / not met):"] + rows)


# --------------------------------------------------------------------------- MotionBenchMaker problems

OMPL = "ompl-peer"
PEERS = (PEER, OMPL)
MBM_SOLVED = 0.98      # vamp_rrtc: least share of the valid problems solved
MGS_SOLVED = 0.95      # MGS on auto: the same
RRTC_TIME = 3.0        # vamp_rrtc median planning time over the VAMP peer's, at most
RRTC_WALL = 10.0       # vamp_rrtc median plan() wall over VAMP's plan + simplify, at most
COAL_SHARE = 0.10      # coal's seconds in vamp_rrtc's plan() and post-processing, at most
AUTO_RATE = 3.0        # wAstar expansions/s on auto over coal, at least
CONFIRMATIONS = 0.10   # motions the spheres hand to coal, at most this share
# Search planners beside OMPL: least share of the valid problems MGS on auto
# solves per robot (robots not named: none beyond what OMPL solves), and
# the least share for wAstar on auto on every robot.
MGS_SHARE = {"panda": 0.95, "ur5": 0.90}
WASTAR_SOLVED = 0.60


def _valid(records, robot, planner):
    """Runs of `planner` on the robot's valid problems, keyed by problem."""
    return {(r["family"], r["index"]): r for r in _runs(records, robot, planner) if not r.get("end_faults")}


def _base(planner):
    return planner.split("@")[0].split("#")[0]


def _backend(records, planner):
    return next((r.get("backend") for r in records if r["planner"] == planner and r.get("backend")),
                planner.partition("@")[2] or "")


def _both(a, b):
    return sorted(k for k in set(a) & set(b) if a[k]["solved"] and b[k]["solved"])


def _sound_sphere_aims(records, robots, planners):
    rows = []
    ours = [p for p in planners if p not in PEERS]
    for robot in robots:
        colliding = {p: sum(1 for r in _valid(records, robot, p).values() if r["solved"] and r.get("invalid"))
                     for p in ours}
        if not any(_valid(records, robot, p) for p in ours):
            continue
        worst = ", ".join(f"{p} {n}" for p, n in colliding.items() if n) or "none"
        rows.append(_row(f"0 colliding answers, every planner and backend ({robot})", f"colliding: {worst}",
                         not any(colliding.values())))
    if RRTC in planners:
        for robot in robots:
            mine = _valid(records, robot, RRTC)
            if not mine:
                continue
            solved = sum(r["solved"] for r in mine.values())
            if PEER in planners:
                # Answers that pass the dense re-check, on both sides: a
                # colliding answer solves nothing.
                peer = _valid(records, robot, PEER)
                sound = {k for k, r in mine.items() if r["solved"] and not r.get("invalid")}
                theirs = {k for k, r in peer.items() if r["solved"] and not r.get("invalid")}
                raw = sum(r["solved"] for r in peer.values())
                rows.append(_row(f"{RRTC} solves at least what the VAMP peer solves ({robot})",
                                 f"{len(sound)} vs {len(theirs)} sound ({raw} peer answers), "
                                 f"{len(theirs - sound)} only the peer", len(sound) >= len(theirs)))
            rows.append(_row(f"{RRTC} solves >= {100 * MBM_SOLVED:.0f}% of the valid problems ({robot})",
                             f"{100 * solved / len(mine):.0f}% ({solved}/{len(mine)})",
                             solved >= MBM_SOLVED * len(mine)))
    for robot in robots:
        runs = [r for p in ours for r in _valid(records, robot, p).values()]
        if not runs:
            continue
        refused = sum(1 for r in runs if r.get("lattice_refusal"))
        rows.append(_row(f"no refusal for a lattice end whose exact end is free ({robot})",
                         f"{refused} refused of {len(runs)} runs", refused == 0))
    return rows


def _wall_vs_ompl(planner, robot, mine, peer):
    """The aim row: median plan() wall over OMPL's on the problems both solve."""
    both = _both(mine, peer)
    aim = f"{planner} median wall <= OMPL plan+simplify ({robot})"
    if not both:
        return _row(aim, "no problem both solve", False)
    a, b = _median([mine[k]["wall"] for k in both]), _median([peer[k]["wall"] for k in both])
    return _row(aim, f"{a:.3f} / {b:.3f} s = {a / b:.2f}x (n={len(both)})", a <= b)


def _search_planner_aims(records, robots, planners):
    rows = []
    mgs = [p for p in planners if _base(p) == "MGS"]
    for planner in [p for p in mgs if _backend(records, p) == "auto"]:
        for robot in robots:
            runs = _valid(records, robot, planner)
            if not runs:
                continue
            solved = sum(r["solved"] for r in runs.values())
            colliding = sum(1 for r in runs.values() if r["solved"] and r.get("invalid"))
            rows.append(_row(f"{planner} solves >= {100 * MGS_SOLVED:.0f}% of the valid, 0 colliding ({robot})",
                             f"{100 * solved / len(runs):.0f}% ({solved}/{len(runs)}), {colliding} colliding",
                             solved >= MGS_SOLVED * len(runs) and colliding == 0))
    if OMPL in planners and "panda" in robots:
        peer = _valid(records, "panda", OMPL)
        for planner in mgs:
            rows.append(_wall_vs_ompl(planner, "panda", _valid(records, "panda", planner), peer))
    wastar = [p for p in planners if _base(p) == "wAstar"]
    for auto in [p for p in wastar if _backend(records, p) == "auto"]:
        coal = next((p for p in wastar if _backend(records, p) == "coal" and p.split("@")[0] == auto.split("@")[0]),
                    None)
        if coal is None:
            continue
        for robot in robots:
            a_runs, c_runs = _valid(records, robot, auto), _valid(records, robot, coal)
            both = [k for k in _both(a_runs, c_runs) if a_runs[k]["time"] > 0 and c_runs[k]["time"] > 0]
            if not both:
                if a_runs:
                    rows.append(_row(f"{auto} expansions/s >= {AUTO_RATE:g}x {coal}'s ({robot})",
                                     "no problem both solve", False))
                continue
            a = _median([a_runs[k]["expanded"] / a_runs[k]["time"] for k in both])
            c = _median([c_runs[k]["expanded"] / c_runs[k]["time"] for k in both])
            rows.append(_row(f"{auto} expansions/s >= {AUTO_RATE:g}x {coal}'s ({robot})",
                             f"{a:.0f} / {c:.0f} = {a / c:.1f}x (n={len(both)})", a >= AUTO_RATE * c))
    for planner in [p for p in planners if p not in PEERS and _base(p) in ("MGS", "wAstar")
                    and _backend(records, p) in ("auto", "vamp")]:
        for robot in robots:
            runs = list(_valid(records, robot, planner).values())
            checks = sum(r.get("vamp_motion_checks", 0) + r.get("postprocess_vamp_motion_checks", 0) for r in runs)
            sent = sum(r.get("vamp_coal_confirmations", 0) for r in runs)
            if not checks:
                continue
            rows.append(_row(f"{planner}: <= {100 * CONFIRMATIONS:.0f}% of sphere motion checks go to coal ({robot})",
                             f"{100 * sent / checks:.1f}% ({sent:.0f}/{checks:.0f})", sent <= CONFIRMATIONS * checks))
    return rows


def _motion_check_aims(records, robots, planners):
    rows = []
    if RRTC not in planners:
        return rows
    for robot in robots:
        mine = _valid(records, robot, RRTC)
        solved = [r for r in mine.values() if r["solved"]]
        if not solved:
            continue
        # Coal's seconds are not split between the search and
        # post-processing, so the share of post-processing counts them all
        # against it: an upper bound.
        coal = sum(r.get("vamp_coal_time", 0.0) for r in solved)
        wall = sum(r["wall"] for r in solved)
        post = sum(r.get("postprocess_time", 0.0) for r in solved)
        rows.append(_row(f"coal <= {100 * COAL_SHARE:.0f}% of {RRTC}'s plan() time ({robot})",
                         f"{100 * coal / wall:.1f}% ({1e3 * coal:.0f} of {1e3 * wall:.0f} ms)", coal <= COAL_SHARE * wall))
        if post > 0:
            rows.append(_row(f"coal <= {100 * COAL_SHARE:.0f}% of {RRTC}'s post-processing time ({robot})",
                             f"at most {100 * coal / post:.1f}% ({1e3 * post:.0f} ms post-processing)",
                             coal <= COAL_SHARE * post))
    if PEER not in planners:
        return rows
    for robot in robots:
        mine, peer = _valid(records, robot, RRTC), _valid(records, robot, PEER)
        both = _both(mine, peer)
        if not both:
            continue
        # Like for like: the peer's figure is its RRT-Connect alone, ours
        # ("time") adds the kit's simplification, so the solve is compared.
        a = _median([mine[k].get("rrtc_solve_time", mine[k]["time"]) for k in both])
        b = _median([peer[k]["time"] for k in both])
        rows.append(_row(f"{RRTC} median planning time <= {RRTC_TIME:g}x the VAMP peer's ({robot})",
                         f"{1e3 * a:.2f} / {1e3 * b:.3f} ms = {a / b:.1f}x (n={len(both)})", a <= RRTC_TIME * b))
        a = _median([mine[k]["wall"] for k in both])
        b = _median([peer[k]["time"] + peer[k].get("simplify", 0.0) for k in both])
        rows.append(_row(f"{RRTC} median plan() wall <= {RRTC_WALL:g}x VAMP's plan + simplify ({robot})",
                         f"{1e3 * a:.2f} / {1e3 * b:.3f} ms = {a / b:.1f}x", a <= RRTC_WALL * b))
    return rows


def _ompl_parity_aims(records, robots, planners):
    """MGS on auto solves what OMPL solves, within its time, on every robot;
    wAstar on auto solves WASTAR_SOLVED of the valid problems."""
    rows = []
    searches = [p for p in planners if p not in PEERS and _base(p) in ("MGS", "wAstar")
                and _backend(records, p) == "auto"]
    for robot in robots:
        peer = _valid(records, robot, OMPL) if OMPL in planners else {}
        for planner in searches:
            mine = _valid(records, robot, planner)
            if not mine:
                continue
            solved = sum(1 for r in mine.values() if r["solved"] and not r.get("invalid"))
            if _base(planner) == "wAstar":
                rows.append(_row(f"{planner} solves >= {100 * WASTAR_SOLVED:.0f}% of the valid ({robot})",
                                 f"{100 * solved / len(mine):.0f}% ({solved}/{len(mine)})",
                                 solved >= WASTAR_SOLVED * len(mine)))
                continue
            if robot in MGS_SHARE:
                share = MGS_SHARE[robot]
                rows.append(_row(f"{planner} solves >= {100 * share:.0f}% of the valid ({robot})",
                                 f"{100 * solved / len(mine):.0f}% ({solved}/{len(mine)})",
                                 solved >= share * len(mine)))
            if not peer:
                continue
            theirs = sum(1 for k, r in peer.items() if k in mine and r["solved"] and not r.get("invalid"))
            rows.append(_row(f"{planner} solves at least what OMPL solves ({robot})", f"{solved} vs {theirs}",
                             solved >= theirs))
            rows.append(_wall_vs_ompl(planner, robot, mine, peer))
    return rows


def mbm_report(records, robots, planners):
    """The aims on the MotionBenchMaker problems, judged on the valid
    problems only (own start and goal free under the dense re-check)."""
    groups = (("sphere answers sound, vamp_rrtc solves what VAMP solves", _sound_sphere_aims(records, robots, planners)),
              ("search planners on real problems", _search_planner_aims(records, robots, planners)),
              ("search planners beside OMPL, the same run", _ompl_parity_aims(records, robots, planners)),
              ("vamp_rrtc at VAMP's cost, coal a last resort", _motion_check_aims(records, robots, planners)))
    rows = ["aims (aim, measured, met / not met):"]
    for title, lines in groups:
        if lines:
            rows += [f" {title}:"] + lines
    return "\n".join(rows) if len(rows) > 1 else ""
