#!/usr/bin/env python3
"""Draws docs/dejitter.svg: one chunk read early, the 512-byte window found
in it, and what is written.

    python3 tools/make-diagram.py [docs/dejitter.svg]

Positions run left to right along the disc. The picture has a light
background of its own, so it reads the same on light and dark pages.
Plain Python 3, no packages beyond the standard library.
"""

import sys

SECTOR = 14           # pixels per sector
CHUNK = 27            # sectors per read
PREREAD = 6           # sectors the read starts before the end of what is written
JITTER = 36           # pixels the drive's read lands later than asked
WINDOW = 26           # the 512-byte window, drawn wider than its true 0.22 sector
LEFT = 40             # where the written audio begins
END = 470             # where the written audio ends
WIDTH = 860
HEIGHT = 384

TEXT = "#1f2328"
MUTED = "#57606a"
BACKGROUND = "#f6f8fa"
FRAME = "#d0d7de"
WRITTEN = "#4a7fb5"
READ = "#7fb069"
WINDOW_FILL = "#e59a2f"


def rect(x, y, w, h, fill, extra=""):
    return '<rect x="%d" y="%d" width="%d" height="%d" fill="%s"%s/>' % (x, y, w, h, fill, extra)


def text(x, y, s, size=13, anchor="start", fill=TEXT, weight="normal"):
    s = s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return ('<text x="%d" y="%d" font-size="%d" text-anchor="%s" fill="%s" font-weight="%s">%s</text>'
            % (x, y, size, anchor, fill, weight, s))


def line(x1, y1, x2, y2, color=MUTED, extra=""):
    return '<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="1.5"%s/>' % (x1, y1, x2, y2, color,
                                                                                         extra)


def arrow(x1, y, x2):
    return line(x1, y, x2, y, MUTED, ' marker-end="url(#tip)"')


def diagram():
    asked = END - PREREAD * SECTOR           # where the read was asked to start
    landed = asked + JITTER                  # where the drive's data really starts
    chunk_end = landed + CHUNK * SECTOR
    window = END - WINDOW                    # the last 512 bytes written
    expected_in_read = landed + (window - asked)  # where the window would be had the read landed as asked
    bar = 30

    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
        'font-family="DejaVu Sans, Verdana, Arial, sans-serif">' % (WIDTH, HEIGHT, WIDTH, HEIGHT),
        '<title>How vostrel2 aligns a chunk read early on the audio already written</title>',
        '<defs><marker id="tip" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" '
        'orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="%s"/></marker></defs>' % MUTED,
        rect(0, 0, WIDTH, HEIGHT, BACKGROUND, ' rx="10" stroke="%s"' % FRAME),
        text(LEFT, 30, "One chunk of a grab, along the disc", 16, weight="bold"),
    ]

    # 1: what is written so far, and its last 512 bytes.
    y1 = 62
    parts += [
        text(LEFT, y1 - 8, "1. Written so far", weight="bold"),
        rect(LEFT, y1, END - LEFT, bar, WRITTEN),
        rect(window, y1, WINDOW, bar, WINDOW_FILL),
        text(window + WINDOW + 8, y1 + 20, "the last 512 bytes written: the window"),
    ]

    # 2: the next read, asked for PREREAD sectors early, lands off by the jitter.
    y2 = 150
    below = y2 + 12 + bar
    parts += [
        text(LEFT, y2 - 26, "2. The next read: 27 sectors, asked for %d sectors (the preread) before the end"
             % PREREAD, weight="bold"),
        text(LEFT, y2 - 10, "of what is written; the drive starts it a little off, here late (jitter)", fill=MUTED),
        rect(asked, y2, CHUNK * SECTOR, bar, "none", ' stroke="%s" stroke-dasharray="5,4" stroke-width="1.5"'
             % MUTED),
        text(asked - 10, y2 + 19, "asked for", 12, "end", MUTED),
        rect(landed, y2 + 12, CHUNK * SECTOR, bar, READ),
        text(asked - 10, y2 + 35, "what the drive read", 12, "end", MUTED),
        rect(window, y2 + 12, WINDOW, bar, WINDOW_FILL),
        # The search: outwards from the place the window would have in a read that landed as asked.
        line(expected_in_read, y2 + 12, expected_in_read, below + 18, TEXT, ' stroke-dasharray="3,3"'),
        arrow(expected_in_read, below + 12, expected_in_read + 50),
        arrow(expected_in_read, below + 12, expected_in_read - 50),
        text(expected_in_read, below + 34, "expected place", 12, "middle", MUTED),
        text(expected_in_read + 64, below + 16, "the window is searched for outwards from the", 12),
        text(expected_in_read + 64, below + 32, "expected place, exactly or within -accurate", 12),
        text(expected_in_read + 64, below + 48, "percent; not found: the chunk is read again", 12),
    ]

    # 3: what is written: everything in the read after the window.
    y3 = 304
    parts += [
        text(LEFT, y3 - 8, "3. Written: what follows the window in the read, so no gap and nothing twice",
             weight="bold"),
        rect(LEFT, y3, END - LEFT, bar, WRITTEN),
        rect(END, y3, chunk_end - END, bar, READ),
        text(END + 8, y3 + 20, "new audio, appended", fill="#ffffff", weight="bold"),
        text(LEFT + 8, y3 + 20, "written before", fill="#ffffff", weight="bold"),
        text(LEFT, y3 + bar + 22, "Sizes in sectors of 2352 bytes; the window is drawn wider than its true "
             "0.22 sector. The next chunk begins again at 1.", 12, fill=MUTED),
    ]

    # The end of what was written, through all three rows.
    parts.append(line(END, y1 - 4, END, y2 - 4, TEXT, ' stroke-dasharray="2,3"'))
    parts.append(line(END, below + 56, END, y3 + bar + 4, TEXT, ' stroke-dasharray="2,3"'))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "docs/dejitter.svg"
    with open(out, "w") as f:
        f.write(diagram())


if __name__ == "__main__":
    main()
