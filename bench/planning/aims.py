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
    return f"  {aim:66} {figure:36} {'met' if met else 'NOT MET'}"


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
