#!/usr/bin/python3
"""The integrators' curl and Python examples (examples/integrator) against the running program:
each posts a receipt, follows it to "printed" and exits 0; with the driver gone they exit 1.

Usage: integrator_examples_test.py TAMBO_DAISY EXAMPLES_FOLDER
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tambo_program import Program, free_port, report  # noqa: E402


def run(command, port):
    done = subprocess.run(command + [str(port)], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout + done.stderr


def main(executable, examples):
    failures = []
    commands = {"curl": ["/bin/sh", os.path.join(examples, "print.sh")],
                "python": ["/usr/bin/python3", os.path.join(examples, "print.py")]}
    program = Program(executable, tempfile.mkdtemp(prefix="tambo-examples-"))
    try:
        if not program.ready_or_say():
            return 1
        for name, command in commands.items():
            code, output = run(command, program.port)
            if code != 0 or "printed" not in output:
                failures.append(name + " example against the driver: exit %d\n%s" % (code, output))
    finally:
        program.stop()
    receipts = len(os.listdir(os.path.join(program.folder, "Bonuri", "BonOK")))
    if receipts != len(commands):
        failures.append("%d receipts filed as printed, not %d" % (receipts, len(commands)))
    # Nobody listening: both say so and exit 1 rather than hang or claim success.
    nobody = free_port()
    for name, command in commands.items():
        code, output = run(command, nobody)
        if code != 1:
            failures.append(name + " example without a driver: exit %d\n%s" % (code, output))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
