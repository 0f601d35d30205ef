#!/usr/bin/python3
"""The running program against docs/openapi.yaml.

Starts `tambo_daisy --headless --emulator` on a private folder and a free port, then:
- every documented operation is called with each of its documented request examples: the answer's
  status must be one the document lists for it, and its JSON body must match that answer's schema;
- paths the document does not list answer only 404 (GET, POST, HEAD), 405 (other methods), or 200
  to OPTIONS as the cross-origin rule says.
Usage: openapi_conformance.py TAMBO_DAISY OPENAPI_YAML
"""
import copy
import http.client
import json
import os
import sys
import tempfile

import struct
import zlib

import jsonschema
import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tambo_program import Program  # noqa: E402

TOKEN = "conformance-admin-token"
FAILURES = []
CALLS = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL " + what, flush=True)
    return condition


def png(width, height):
    """A black square on white, as a picture file."""
    rows = b"".join(b"\0" + bytes(0 if 2 <= x < width - 2 and 2 <= y < height - 2 else 255 for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Raw:
    """A body sent as it is, with its own type."""
    def __init__(self, data, content_type):
        self.data = data
        self.content_type = content_type

    def __repr__(self):
        return "<%d bytes of %s>" % (len(self.data), self.content_type)


def request(port, method, path, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=90)
    if isinstance(body, Raw):
        data, content_type = body.data, body.content_type
    else:
        data, content_type = (None if body is None else json.dumps(body).encode()), "application/json"
    all_headers = {"Content-Type": content_type} if data is not None else {}
    all_headers.update(headers or {})
    connection.request(method, path, body=data, headers=all_headers)
    answer = connection.getresponse()
    raw = answer.read()
    connection.close()
    return answer.status, dict(answer.getheaders()), raw


def to_json_schema(schema):
    """OpenAPI 3.0's schema objects as JSON Schema: `nullable` becomes a null type."""
    if isinstance(schema, list):
        return [to_json_schema(item) for item in schema]
    if not isinstance(schema, dict):
        return schema
    converted = {key: to_json_schema(value) for key, value in schema.items()
                 if key not in ("nullable", "example", "examples", "discriminator", "xml", "externalDocs")}
    if schema.get("nullable"):
        if "type" in converted:
            converted["type"] = [converted["type"], "null"]
        else:
            converted = {"anyOf": [converted, {"type": "null"}]}
    return converted


class Document:
    def __init__(self, path):
        with open(path) as f:
            self.raw = yaml.safe_load(f)
        self.root = to_json_schema(copy.deepcopy(self.raw))

    def resolve(self, node):
        while isinstance(node, dict) and "$ref" in node:
            target = self.raw
            for part in node["$ref"].lstrip("#/").split("/"):
                target = target[part]
            node = target
        return node

    def validate(self, schema, instance):
        validator = jsonschema.Draft4Validator(to_json_schema(schema),
                                               resolver=jsonschema.RefResolver("", self.root))
        return [error.message for error in validator.iter_errors(instance)]

    def request_examples(self, operation):
        body = self.resolve(operation.get("requestBody", {}))
        if "image/png" in body.get("content", {}):
            return [Raw(png(40, 20), "image/png")]
        media = body.get("content", {}).get("application/json")
        if not media:
            return [None]
        examples = []
        if "example" in media:
            examples.append(media["example"])
        for example in media.get("examples", {}).values():
            examples.append(self.resolve(example).get("value"))
        return examples or [None]


def check_operation(document, port, path, method, operation, context):
    admin = bool(operation.get("security"))
    headers = {"Authorization": "Bearer " + TOKEN} if admin else {}
    query = ""
    for parameter in [document.resolve(p) for p in operation.get("parameters", [])]:
        if parameter.get("in") == "query" and parameter.get("name") in context:
            query = "?" + parameter["name"] + "=" + context[parameter["name"]]
    for example in document.request_examples(operation):
        status, answer_headers, raw = request(port, method.upper(), path + query, example, headers)
        CALLS.append((method.upper(), path, status))
        name = method.upper() + " " + path + query + " with " + repr(example)[:80]
        documented = operation["responses"]
        if not check(str(status) in documented, name + ": status " + str(status) + " is not documented: " +
                     raw.decode(errors="replace")[:300]):
            continue
        response = document.resolve(documented[str(status)])
        content = response.get("content", {})
        media = content.get("application/json")
        if media is None and content:
            # A page or a document: its own type, and the document is this one.
            kind = answer_headers.get("Content-Type", "").split(";")[0]
            check(kind in content and (raw or method == "options"),
                  name + ": answered " + kind + " (" + str(len(raw)) + " bytes), documented " + str(list(content)))
            if kind == "application/yaml":
                check(yaml.safe_load(raw) == document.raw, name + ": the served document is not docs/openapi.yaml")
            continue
        if media is None:
            check(raw == b"" or method == "options", name + ": a body where none is documented")
            continue
        check(answer_headers.get("Content-Type", "").startswith("application/json"),
              name + ": not JSON: " + answer_headers.get("Content-Type", ""))
        try:
            body = json.loads(raw)
        except ValueError:
            check(False, name + ": the body is not JSON: " + raw.decode(errors="replace")[:300])
            continue
        errors = document.validate(media["schema"], body)
        check(not errors, name + ": " + str(status) + " body does not match its schema: " + "; ".join(errors[:3]) +
              "\n  body: " + json.dumps(body)[:400])
        if path == "/api/v1/print" and status == 200 and "job_id" in body:
            context["job_id"] = body["job_id"]


def main(program, openapi):
    document = Document(openapi)
    running = Program(program, tempfile.mkdtemp(prefix="tambo-openapi-"), "HttpAdminToken=" + TOKEN + "\r\n")
    port = running.port
    try:
        if not check(running.wait_ready(), "the program became ready:\n" + running.output()):
            return
        context = {}
        paths = document.raw["paths"]
        # A print first, so the job questions have a job to ask about.
        order = sorted(paths, key=lambda p: (p != "/api/v1/print", p))
        for path in order:
            for method, operation in paths[path].items():
                if method in ("get", "post", "options", "put", "patch", "delete", "head"):
                    check_operation(document, port, path, method, operation, context)
        for path in ["/api", "/api/v1", "/api/v1/print/", "/API/V2/print", "/api/v1/health/x", "/favicon.ico",
                     "/api/v1/%2e%2e/%2e%2e/etc/passwd", "/index.html"]:
            if path in paths:
                continue
            for method, expected in [("GET", 404), ("POST", 404), ("HEAD", 404), ("PUT", 405), ("DELETE", 405),
                                     ("PATCH", 405), ("OPTIONS", 200)]:
                status, _, raw = request(port, method, path, {} if method in ("POST", "PUT", "PATCH") else None)
                check(status == expected, method + " " + path + " (undocumented) answered " + str(status) +
                      ", not " + str(expected) + ": " + raw.decode(errors="replace")[:200])
    finally:
        running.stop()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
    for call in CALLS:
        print("%s %s -> %d" % call)
    print("%d documented calls, %d failure(s)" % (len(CALLS), len(FAILURES)))
    sys.exit(1 if FAILURES else 0)
