#!/usr/bin/python3
"""Sends one DHCP discover on an interface and prints the offer: the offered address, then the
option codes in the order they came, space separated. Exit 1 without an offer."""
import sys

from scapy.all import BOOTP, DHCP, IP, UDP, Ether, conf, srp1

iface, mac = sys.argv[1], sys.argv[2]
conf.checkIPaddr = False
conf.verb = 0
chaddr = bytes.fromhex(mac.replace(":", ""))
discover = (Ether(src=mac, dst="ff:ff:ff:ff:ff:ff") / IP(src="0.0.0.0", dst="255.255.255.255") /
            UDP(sport=68, dport=67) / BOOTP(chaddr=chaddr, xid=0x5EED) /
            DHCP(options=[("message-type", "discover"), "end"]))
reply = srp1(discover, iface=iface, timeout=10)
if reply is None or UDP not in reply:
    sys.exit(1)
payload = bytes(reply[UDP].payload)
codes = []
at = 240
while at < len(payload):
    code = payload[at]
    codes.append(str(code))
    if code == 255:
        break
    at += 2 + payload[at + 1]
print(reply[BOOTP].yiaddr, " ".join(codes))
