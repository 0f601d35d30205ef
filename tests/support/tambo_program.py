"""The headless program with its built-in register emulator, for the Python tests."""
import http.client
import json
import os
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get_json(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", path)
    answer = connection.getresponse()
    body = answer.read()
    connection.close()
    return answer.status, json.loads(body)


class Program:
    """`tambo_daisy --headless --emulator` on `folder` and a free port, until stopped."""

    def __init__(self, executable, folder, settings=""):
        self.folder = folder
        self.port = free_port()
        with open(os.path.join(folder, "settings.ini"), "w") as ini:
            ini.write("[Norvex]\r\n" + settings)
        self.output_path = os.path.join(folder, "program.out")
        self._output = open(self.output_path, "w")
        self.process = subprocess.Popen(
            [executable, "--headless", "--emulator", "--app-dir", folder, "--http-port", str(self.port)],
            stdout=self._output, stderr=subprocess.STDOUT, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))

    def wait_ready(self, seconds=60):
        """True once the API says the printer is ready."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                status, health = get_json(self.port, "/api/v1/health")
                if status == 200 and health["printer"]["ready"]:
                    return True
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.1)
        return False

    def ready_or_say(self):
        """wait_ready, and the program's output when it did not get there."""
        if self.wait_ready():
            return True
        print("the program did not become ready:\n" + self.output())
        return False

    def output(self):
        with open(self.output_path) as f:
            return f.read()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()
        finally:
            self._output.close()


def report(failures):
    """Prints each failure and their count; the exit code for them."""
    for failure in failures:
        print("FAIL " + failure)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0
