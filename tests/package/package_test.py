#!/usr/bin/python3
"""The Debian package on this machine, as a shop installs it (root only; CI runs it).

Installs the package, checks its systemd unit, runs the unit's ExecStart as the service user with a
NOTIFY_SOCKET of ours (these machines do not run systemd as PID 1) until it reports ready, prints a
receipt through the packaged register emulator over the HTTP API, stops it, purges the package and
checks that nothing is left behind.
"""
import glob
import json
import os
import pwd
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

PACKAGE = "tambo-daisy"
USER = "tambo-daisy"
STATE = "/var/lib/tambo-daisy"
UNIT = "/usr/lib/systemd/system/tambo-daisy.service"
FAILURES = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        FAILURES.append(what)
    return condition


def run(*argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def unit_value(text, key):
    for line in text.splitlines():
        if line.startswith(key + "="):
            return line[len(key) + 1:]
    return None


def http(method, path, body=None):
    request = urllib.request.Request("http://127.0.0.1:4040" + path, method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, json.loads(answer.read().decode())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read().decode() or "{}")
    except OSError:
        return None, None


def as_service_user():
    """For a child: the service's user, its group and its supplementary groups (dialout)."""
    entry = pwd.getpwnam(USER)
    groups = os.getgrouplist(USER, entry.pw_gid)

    def switch():
        os.setgroups(groups)
        os.setgid(entry.pw_gid)
        os.setuid(entry.pw_uid)
    return switch


def main(build_dir):
    debs = sorted(glob.glob(os.path.join(build_dir, PACKAGE + "_*.deb")))
    if not check(len(debs) == 1, "one package in " + build_dir + ": " + str(debs)):
        return
    deb = debs[0]
    contents = run("dpkg-deb", "--contents", deb).stdout
    for path in ["./usr/bin/tambo_daisy", "./usr/bin/daisy-emulator", "./usr/lib/tambo-daisy/libCpdExtendedCom.so",
                 "./usr/lib/systemd/system/tambo-daisy.service", "./usr/share/applications/tambo-daisy.desktop",
                 "./usr/share/icons/hicolor/scalable/apps/tambo-daisy.svg", "./usr/share/man/man1/tambo_daisy.1.gz",
                 "./usr/share/tambo-daisy/tambo-daisy.desktop"]:
        check(path in contents, "the package holds " + path)
    depends = run("dpkg-deb", "--field", deb, "Depends").stdout
    for library in ["libqt6widgets6", "libcurl", "libzip", "libssl", "adduser"]:
        check(library in depends, "it depends on " + library + " (" + depends.strip() + ")")

    run("dpkg", "--purge", PACKAGE)  # a previous run's leftovers
    installed = run("apt-get", "install", "-y", "--no-install-recommends", os.path.abspath(deb),
                    env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if not check(installed.returncode == 0, "apt-get installs it:\n" + installed.stdout + installed.stderr):
        return
    owned = run("dpkg", "-L", PACKAGE).stdout.split()
    try:
        exercise()
    finally:
        purged = run("dpkg", "--purge", PACKAGE)
        check(purged.returncode == 0, "dpkg --purge removes it: " + purged.stderr)
    left = [path for path in owned if os.path.isfile(path)]
    check(not left, "no file of the package is left: " + str(left))
    check(not os.path.exists(STATE), "no " + STATE + " is left")
    check(run("getent", "passwd", USER).returncode != 0, "no user " + USER + " is left")
    check(run("getent", "group", USER).returncode != 0, "no group " + USER + " is left")


def exercise():
    user = run("id", USER)
    check(user.returncode == 0 and "(dialout)" in user.stdout, "the service user is in dialout: " + user.stdout)
    check(os.stat(STATE).st_uid == pwd.getpwnam(USER).pw_uid, STATE + " belongs to the service user")
    verify = run("systemd-analyze", "verify", UNIT)
    check(verify.returncode == 0 and verify.stderr.strip() == "",
          "systemd-analyze verify passes cleanly: " + verify.stdout + verify.stderr)
    help_text = run("/usr/bin/tambo_daisy", "--help").stdout
    man = run("zcat", "/usr/share/man/man1/tambo_daisy.1.gz").stdout
    check("Exit status" in help_text and "Exit status" in man and "wrong command line" in man,
          "the man page shows the exit codes of --help:\n" + man)

    unit = open(UNIT).read()
    check(unit_value(unit, "Type") == "notify", "the unit waits for readiness")
    command = shlex.split(unit_value(unit, "ExecStart"))
    link = os.path.join(STATE, "ttyDaisy")
    emulator = subprocess.Popen(["/usr/bin/daisy-emulator", "--link", link], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=as_service_user(), text=True)
    workdir = tempfile.mkdtemp()
    notify_path = os.path.join(workdir, "notify")
    manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    manager.bind(notify_path)
    os.chmod(workdir, 0o755)
    os.chmod(notify_path, 0o777)
    service = None
    try:
        check(wait_for(lambda: os.path.islink(link), 10), "the emulator serves " + link)
        with open(os.path.join(STATE, "settings.ini"), "w") as settings:
            settings.write("[Norvex]\r\nSERIALCOMPORT=" + link + "\r\n")
        os.chown(os.path.join(STATE, "settings.ini"), pwd.getpwnam(USER).pw_uid, pwd.getpwnam(USER).pw_gid)
        journal = os.path.join(workdir, "journal")
        with open(journal, "w") as out:
            service = subprocess.Popen(command, cwd=STATE, stdout=out, stderr=out, preexec_fn=as_service_user(),
                                       env={"PATH": "/usr/bin:/bin", "NOTIFY_SOCKET": notify_path, "LANG": "C.UTF-8"})
        manager.settimeout(60)
        try:
            state = manager.recv(4096).decode()
        except socket.timeout:
            state = "nothing"
        log = open(journal).read()
        if not check(state == "READY=1", "the service reports READY=1 (got " + state + ")\n" + log):
            return
        status, health = http("GET", "/api/v1/health")
        check(status == 200, "the API answers once ready: " + str(health))
        wait_for(lambda: (http("GET", "/api/v1/health")[1] or {}).get("printer", {}).get("ready"), 30)
        status, queued = http("POST", "/api/v1/print", {
            "syntax": "fprint",
            "commands": ["S,1,______,_,__;Paine;3.50;2;1;1;1;0;0;buc", "T,1,______,_,__;0;7.00;;;;"]})
        if not check(status == 200 and queued.get("ok"), "a receipt is queued: " + str(queued)):
            return
        job = queued["job_id"]
        printed = wait_for(lambda: (http("GET", "/api/v1/status?job_id=" + job)[1] or {}).get("status") == "printed",
                           60)
        check(printed, "the receipt is printed: " + str(http("GET", "/api/v1/status?job_id=" + job)[1]) + "\n" +
              open(journal).read())
        service.send_signal(signal.SIGTERM)
        try:
            code = service.wait(30)
        except subprocess.TimeoutExpired:
            code = "still running"
        check(code == 0, "SIGTERM ends the service with 0 (" + str(code) + ")")
        try:
            stopping = manager.recv(4096).decode()
        except socket.timeout:
            stopping = "nothing"
        check(stopping == "STOPPING=1", "the service reports STOPPING=1 (got " + stopping + ")")
        log = open(journal).read()
        check("(Driver) Scanning active" in log, "the service's lines reach its output:\n" + log)
    finally:
        for child in (service, emulator):
            if child is not None and child.poll() is None:
                child.kill()
                child.wait()
        manager.close()


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("the package test installs system-wide and must run as root", file=sys.stderr)
        sys.exit(1)
    main(sys.argv[1])
    print("%d failure(s)" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)
