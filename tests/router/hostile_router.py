#!/usr/bin/env python3
"""A broken or hostile UPnP router for tst_homerouter, run in the router's
namespace in place of miniupnpd.

    hostile_router.py MODE GROUP_ADDR REPLY_ADDR DESC_HOST CONTROL_HOST

It answers the UPnP search heard on the link of GROUP_ADDR from REPLY_ADDR,
with a description at http://DESC_HOST:PORT/rootDesc.xml whose control point
is http://CONTROL_HOST:PORT/ctl, all served by one HTTP server on every
address. MODE says how the control requests are answered:
    good       as a router that maps would
    huge       a 200 whose body never ends
    slow       the headers, then silence
    malformed  a 200 that is not XML
It prints "ready" once it listens, "searched" for each search it answers and
"request METHOD PATH" for each HTTP request it gets, flushed."""

import socket
import struct
import sys
import threading

mode, group_addr, reply_addr, desc_host, control_host = sys.argv[1:6]
service = "urn:schemas-upnp-org:service:WANIPConnection:1"


def say(line):
    print(line, flush=True)


http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
http.bind(("0.0.0.0", 0))
http.listen(8)
port = http.getsockname()[1]

description = f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>router</friendlyName><deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>
<serviceType>{service}</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>http://{control_host}:{port}/ctl</controlURL><eventSubURL>/evt</eventSubURL>
<SCPDURL>/scpd.xml</SCPDURL></service></serviceList></device></deviceList></device></deviceList>
</device></root>
""".encode()


def answer(body, status="200 OK"):
    return (f"HTTP/1.1 {status}\r\nContent-Type: text/xml\r\nContent-Length: {len(body)}\r\n"
            "Connection: close\r\n\r\n").encode() + body


def soap(action, inside):
    return (f'<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">'
            f'<s:Body><u:{action}Response xmlns:u="{service}">{inside}</u:{action}Response>'
            "</s:Body></s:Envelope>\r\n").encode()


def serve(conn):
    with conn:
        conn.settimeout(30)
        request = b""
        while b"\r\n\r\n" not in request:
            piece = conn.recv(4096)
            if not piece:
                return
            request += piece
        line = request.split(b"\r\n", 1)[0].decode(errors="replace").split(" ")
        say(f"request {line[0]} {line[1] if len(line) > 1 else ''}")
        if line[0] == "GET":
            conn.sendall(answer(description))
            return
        action = request.split(b"#", 1)[-1].split(b'"', 1)[0].decode(errors="replace")
        try:
            if mode == "good":
                inside = "<NewExternalIPAddress>203.0.113.5</NewExternalIPAddress>" \
                    if action == "GetExternalIPAddress" else ""
                conn.sendall(answer(soap(action, inside)))
            elif mode == "huge":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" +
                             soap(action, ""))
                for _ in range(1024):  # 64 MiB at most, until the client goes
                    conn.sendall(b"<x>" * 21845)
            elif mode == "slow":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n<s:Envelope>")
                conn.recv(1)  # until the client goes
            else:
                conn.sendall(answer(b"\x01\xff<<<>>&&; not xml"))
        except OSError:
            pass


def http_loop():
    while True:
        conn, _ = http.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ssdp.bind(("0.0.0.0", 1900))
ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                struct.pack("4s4s", socket.inet_aton("239.255.255.250"),
                            socket.inet_aton(group_addr)))
reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
reply.bind((reply_addr, 0))
threading.Thread(target=http_loop, daemon=True).start()
say("ready")
while True:
    data, sender = ssdp.recvfrom(2048)
    if not data.startswith(b"M-SEARCH"):
        continue
    say("searched")
    reply.sendto((f"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                  f"ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                  f"USN: uuid:3b2a4c5d-0000::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                  f"EXT:\r\nSERVER: Debian/12 UPnP/1.1 test/1\r\n"
                  f"LOCATION: http://{desc_host}:{port}/rootDesc.xml\r\n\r\n").encode(), sender)
