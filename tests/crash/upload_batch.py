#!/usr/bin/python3
"""Reads telemetry batch files with struct and prints one JSON line per file.

Usage: upload_batch.py <file>...
Each line: {"file", "ok", "build_kind", "kind2", "engine_sha", "machine", "session", "start",
"count", "events": [{"kind", "ms", "length", "fields"}]} where "fields" decodes the
session-start (3), session-end (4) and crash (8) payloads.
"""
import json
import struct
import sys


def texts(payload, at, n):
    out = []
    for _ in range(n):
        length = payload[at]
        out.append(payload[at + 1:at + 1 + length].decode("utf-8", "replace"))
        at += 1 + length
    return out, at


def decode(kind, p):
    if kind == 3:
        app_kind, _, project, _, cpus, ram, w, h, scale = struct.unpack_from("<BBQQHIHHH", p, 0)
        names = ["app_version", "engine_version", "cli_version", "os_name", "os_version", "cpu", "gpu_vendor",
                 "gpu_name", "gpu_driver", "agent", "agent_version", "empty", "game_title", "bundle_id"]
        values, end = texts(p, 30, len(names))
        fields = dict(zip(names, values))
        fields.update(app_kind=app_kind, project_hash=project, cpus=cpus, ram_mb=ram, width=w, height=h,
                      scale=scale, exact=end == len(p))
        return fields
    if kind == 4:
        ms, code = struct.unpack_from("<Ii", p, 0)
        return {"ms": ms, "exit": code, "exact": len(p) == 8}
    if kind == 8:
        app_kind, signal, fault, signature, uptime, project = struct.unpack_from("<BIQQIQ", p, 0)
        (cid, top, version), end = texts(p, 33, 3)
        return {"app_kind": app_kind, "signal": signal, "fault_addr": fault, "signature": signature,
                "uptime_ms": uptime, "project_hash": project, "id": cid, "top_frame": top,
                "app_version": version, "exact": end == len(p)}
    return {}


def read(path):
    data = open(path, "rb").read()
    out = {"file": path, "ok": False, "size": len(data)}
    if len(data) < 52 or data[:4] != b"QNTL":
        return out
    version, bk, k2, sha, machine, session, reserved, start, count, zero = struct.unpack_from("<HBBQQQQQHH", data, 4)
    out.update(version=version, build_kind=bk, kind2=k2, engine_sha=sha, machine=machine, session=session,
               start=start, count=count)
    at, events = 52, []
    for _ in range(count):
        kind, length, ms = struct.unpack_from("<HHI", data, at)
        payload = data[at + 8:at + 8 + length]
        try:
            fields = decode(kind, payload)
        except (struct.error, IndexError):
            fields = {"short": True}
        events.append({"kind": kind, "ms": ms, "length": length, "fields": fields})
        at += 8 + length
    out["events"] = events
    out["ok"] = version == 1 and reserved == 0 and zero == 0 and at == len(data)
    return out


for name in sys.argv[1:]:
    print(json.dumps(read(name)))
