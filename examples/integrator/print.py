#!/usr/bin/env python3
"""Posts one receipt to Tambo Daisy's HTTP API and follows it until it is printed or has failed.

Standard library only. Usage: print.py [PORT]   (default 4040; the driver listens on 127.0.0.1)
"""
import json
import sys
import time
import urllib.error
import urllib.request


def call(url, body=None):
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(url, data=data, headers={"Content-Type": "application/json"},
                                     method="GET" if body is None else "POST")
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)
    except urllib.error.HTTPError as error:  # 4xx and 5xx answers carry a JSON error too
        return json.load(error)


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 4040
    api = "http://127.0.0.1:%d/api/v1" % port
    receipt = {
        "syntax": "fprint",
        # The same key never prints twice: resend freely after a lost answer or a crash.
        "idempotency_key": "till-1/order-%d" % int(time.time() * 1000),
        "commands": ["S,1,______,_,__;Paine alba;3.50;2;1;1;1;0;0;buc", "T,1,______,_,__;0;7.00;;;;"],
    }
    try:
        queued = call(api + "/print", receipt)
    except urllib.error.URLError as error:
        print("Tambo Daisy does not answer on port %d: %s" % (port, error.reason), file=sys.stderr)
        return 1
    if not queued.get("ok"):
        print("not queued:", queued["error"]["code"], queued["error"]["message"], file=sys.stderr)
        return 1
    job = queued["job_id"]
    print("queued:", job)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        status = call(api + "/status?job_id=" + job)
        if status.get("status") == "printed":
            print("printed: receipt", status["result"].get("FiscReceipt"), "on", status["result"].get("DeviceSerial"))
            return 0
        if status.get("status") == "failed":
            print("failed:", status["error"]["message"], file=sys.stderr)
            return 1
        time.sleep(0.5)
    print("still waiting after 60 s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
