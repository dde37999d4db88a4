#!/usr/bin/python3
"""A MODBUS RTU slave that answers read requests with one chosen fault, for the serial
master tests (standard library only).

Usage: faulty_slave.py DEVICE MODE
MODE: badcrc (a good answer with its CRC spoiled), otheraddress (the answer of another
slave), otherfunction (an answer to another function), shortcount (a byte count one
register short), good (a correct answer of zeros).
Prints "ready", then "REQ <hex>" for each request it takes."""
import os
import select
import sys
import termios
import tty


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def main():
    device, mode = sys.argv[1], sys.argv[2]
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    print("ready", flush=True)
    pending = b""
    while True:
        readable, _, _ = select.select([fd], [], [], 0.05)
        if readable:
            pending += os.read(fd, 256)
            continue
        if len(pending) < 8:
            pending = b""
            continue
        request, pending = pending[:8], b""
        print("REQ " + request.hex(), flush=True)
        address, function, count = request[0], request[1], (request[4] << 8) | request[5]
        body = bytes([address, function, 2 * count]) + bytes(2 * count)
        if mode == "otheraddress":
            body = bytes([(address + 1) & 0xFF]) + body[1:]
        elif mode == "otherfunction":
            body = bytes([address, function ^ 7]) + body[2:]
        elif mode == "shortcount":
            body = bytes([address, function, 2 * count - 2]) + bytes(2 * count - 2)
        answer = body + crc16(body)
        if mode == "badcrc":
            answer = answer[:-1] + bytes([answer[-1] ^ 0x55])
        os.write(fd, answer)


if __name__ == "__main__":
    main()
