#!/usr/bin/env python3
"""Prints the rows paired.py logged (--log FILE) as one Markdown table.

  table.py FILE
"""
import json
import sys

print("| work | ours / tool | wall ms ours [range] | wall ms tool [range] | wall ratio | CPU ms ours | CPU ms tool "
      "| CPU ratio | peak MiB ours | peak MiB tool | load |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for line in open(sys.argv[1]):
    r = json.loads(line)
    w, c, m = r["wall"], r["cpu"], r["peak"]
    rng = lambda f, side: f"{f[side]:.0f} [{f[side + '_range'][0]:.0f}-{f[side + '_range'][1]:.0f}]"
    print(f"| {r['label']} | {r['ours']} / {r['tool']} | {rng(w, 'ours')} | {rng(w, 'tool')} | {w['ratio']:.2f} "
          f"| {rng(c, 'ours')} | {rng(c, 'tool')} | {c['ratio']:.2f} | {m['ours']:.0f} | {m['tool']:.0f} "
          f"| {r['load'][0]:.1f}-{r['load'][1]:.1f} |")
