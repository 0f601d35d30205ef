#!/bin/sh
# Posts one receipt to Tambo Daisy's HTTP API and follows it until it is printed or has failed.
# Usage: print.sh [PORT]   (default 4040; the driver listens on 127.0.0.1 only)
set -eu
port=${1:-4040}
api="http://127.0.0.1:$port/api/v1"

# The idempotency key makes a resend after a lost answer safe: the same key never prints twice.
key="till-1/order-$(date +%Y%m%d%H%M%S)"
answer=$(curl -sS -X POST "$api/print" -H 'Content-Type: application/json' --data-binary @- <<JSON
{"syntax": "fprint", "idempotency_key": "$key",
 "commands": ["S,1,______,_,__;Paine alba;3.50;2;1;1;1;0;0;buc", "T,1,______,_,__;0;7.00;;;;"]}
JSON
) || { echo "Tambo Daisy does not answer on port $port" >&2; exit 1; }
echo "queued: $answer"
job=$(printf '%s' "$answer" | sed -n 's/.*"job_id":"\([^"]*\)".*/\1/p')
[ -n "$job" ] || { echo "not queued" >&2; exit 1; }

for _ in $(seq 1 120); do
  status=$(curl -sS "$api/status?job_id=$job") || { echo "Tambo Daisy stopped answering" >&2; exit 1; }
  case "$status" in
    *'"status":"printed"'*) echo "printed: $status"; exit 0 ;;
    *'"status":"failed"'*) echo "failed: $status" >&2; exit 1 ;;
  esac
  sleep 0.5
done
echo "still waiting after 60 s: $status" >&2
exit 1
