#!/usr/bin/env python3
# interrupt.py PELAGOR [TRIALS] [SHIM]: 24 files at -t 8, SIGINT as soon as a temporary file
# exists. Counts what a run left that it should not have: temporary files, backups beside files
# that were not rewritten, originals changed without being rewritten. With SHIM (the tests'
# libinterrupt_shim.so) each run also meets a decoy: another program's file put under the name of
# the first temporary file just before its exclusive create, and the signal comes right then;
# counts the decoys removed.
import os, shutil, signal, subprocess, sys, tempfile, time

pelagor = sys.argv[1]
trials = int(sys.argv[2]) if len(sys.argv) > 2 else 200
shim = sys.argv[3] if len(sys.argv) > 3 else None
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp()
seed = os.path.join(work, "seed")
os.mkdir(seed)
for i in range(24):
    subprocess.run([sys.executable, os.path.join(here, "make_png.py"),
                    os.path.join(seed, "f%d.png" % i), "40", "40", str(i)], check=True)
originals = {n: open(os.path.join(seed, n), "rb").read() for n in os.listdir(seed)}
env = dict(os.environ)
if shim:
    env["LD_PRELOAD"] = shim
    env["PELAGOR_SHIM"] = "decoy"
tmp_runs = stray_runs = damaged_runs = decoy_lost = 0
for t in range(trials):
    d = os.path.join(work, "d")
    shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(seed, d)
    run = subprocess.Popen([pelagor, "-t", "8", d], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=env)
    if not shim:
        deadline = time.time() + 30
        while time.time() < deadline and run.poll() is None:
            if any(n.endswith(".tmp") for n in os.listdir(d)):
                run.send_signal(signal.SIGINT)
                break
    run.wait()
    names = set(os.listdir(d))
    decoys = [n for n in names if n.endswith(".tmp") and open(os.path.join(d, n), "rb").read() == b"decoy"]
    if shim and not decoys:
        decoy_lost += 1
    if any(n.endswith(".tmp") for n in names - set(decoys)):
        if os.environ.get("SHOW"): print(run.returncode, sorted(names - set(originals)))
        tmp_runs += 1
    stray = damaged = False
    for n, data in originals.items():
        now = open(os.path.join(d, n), "rb").read()
        if now == data:
            stray |= ("_" + n) in names
        else:
            damaged |= ("_" + n) not in names
    stray_runs += stray
    damaged_runs += damaged
shutil.rmtree(work)
print("%d interrupted runs at -t 8%s: temporary files left in %d, stray backups in %d, "
      "files changed without a backup in %d%s" %
      (trials, " with a decoy" if shim else "", tmp_runs, stray_runs, damaged_runs,
       ", decoys removed in %d" % decoy_lost if shim else ""))
