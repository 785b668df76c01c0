#!/usr/bin/env python3
"""Makes a firmware image that the demo pedal accepts: the 19-byte header ("brumo+", eleven
unexamined bytes, the payload's byte sum as 16-bit little-endian) and a payload of made-up
bytes. Use it to try the Upgrade button or `brumoctl --demo firmware update` without a real
image:

    scripts/make-demo-firmware.py demo-firmware.bin [PAYLOAD_BYTES]

The demo pedal keeps what it received in ~/.cache/VARNOK/Brumo/demo-pedal-hid/firmware.bin;
it equals the image minus its first 19 bytes.
"""
import struct
import sys


def main() -> int:
    if len(sys.argv) not in (2, 3) or sys.argv[1].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        return 0 if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help") else 2
    size = int(sys.argv[2]) if len(sys.argv) == 3 else 64 * 1024
    if not 1 <= size <= 2 * 1024 * 1024:
        print("PAYLOAD_BYTES must be from 1 to 2097152", file=sys.stderr)
        return 2
    payload = bytes((i * 131 + 7) & 0xFF for i in range(size))
    header = b"brumo+" + bytes(11) + struct.pack("<H", sum(payload) & 0xFFFF)
    with open(sys.argv[1], "wb") as f:
        f.write(header + payload)
    return 0


if __name__ == "__main__":
    sys.exit(main())
