#!/usr/bin/python3
"""A MODBUS ASCII master on pymodbus, for the serial slave tests.

Usage: ascii_client.py DEVICE [--baud B] [--parity E|O|N] [--slave N] OPERATION...
Operations: "input:ADDRESS:COUNT", "holding:ADDRESS:COUNT", "write:ADDRESS:VALUE".
Prints one line per operation: "values V..." or "exception CODE" or "error TEXT";
exits 0 when every operation got an answer (values or exception)."""
import argparse
import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.ascii_framer import ModbusAsciiFramer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("--baud", type=int, default=38400)
    parser.add_argument("--parity", default="E")
    parser.add_argument("--slave", type=int, default=1)
    parser.add_argument("operations", nargs="+")
    args = parser.parse_args()

    client = ModbusSerialClient(port=args.device, framer=ModbusAsciiFramer, baudrate=args.baud,
                                bytesize=7, parity=args.parity, stopbits=1, timeout=2, retries=0)
    if not client.connect():
        print("error cannot open", args.device)
        return 2
    status = 0
    for operation in args.operations:
        kind, address, value = operation.split(":")
        address, value = int(address), int(value)
        if kind == "input":
            result = client.read_input_registers(address, value, slave=args.slave)
        elif kind == "holding":
            result = client.read_holding_registers(address, value, slave=args.slave)
        else:
            result = client.write_register(address, value, slave=args.slave)
        if hasattr(result, "exception_code"):
            print("exception", result.exception_code)
        elif hasattr(result, "registers"):
            print("values", " ".join(str(v) for v in result.registers))
        elif hasattr(result, "value"):
            print("written", result.address, result.value)
        else:
            print("error", result)
            status = 1
        sys.stdout.flush()
    client.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
