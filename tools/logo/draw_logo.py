# Draws the program's logo: a lens ring whose tail makes a Q, on a dark field.
import math, struct, zlib
N = 400; S = 4  # supersampling
bg = (20, 20, 22); ring = (255, 200, 0); glass = (28, 27, 32); shine = (245, 245, 247)
cx = cy = 196.0
def sample(x, y):
    d = math.hypot(x - cx, y - cy)
    # tail: a thick rounded stroke from the ring towards the lower right
    ax, ay, bx, by = cx + 95, cy + 95, cx + 150, cy + 150
    t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
    dt = math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay)))
    if dt <= 26: return ring
    if d <= 150 and d >= 112: return ring
    if d < 112:
        if math.hypot(x - (cx - 38), y - (cy - 38)) <= 20: return shine
        if d <= 62: return (14, 14, 16)
        return glass
    return bg
rows = []
for py in range(N):
    row = bytearray([0])
    for px in range(N):
        acc = [0, 0, 0]
        for sy in range(S):
            for sx in range(S):
                c = sample(px + (sx + 0.5) / S, py + (sy + 0.5) / S)
                for i in range(3): acc[i] += c[i]
        row += bytes(round(a / (S * S)) for a in acc)
    rows.append(bytes(row))
raw = b"".join(rows)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
open("/work/wt/shell/receiver/assets/logo.png", "wb").write(png)
print(len(png))
