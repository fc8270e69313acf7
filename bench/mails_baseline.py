#!/usr/bin/env python3
"""Baseline for bench_mails: one plain IMAP session that fetches the newest N messages
with BODY.PEEK[] (no parsing). Usage: mails_baseline.py HOST PORT USER N (password on stdin)."""
import imaplib
import sys

host, port, user, n = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
password = sys.stdin.readline().rstrip("\n")
imap = imaplib.IMAP4(host, port)
imap.login(user, password)
imap.select("INBOX", readonly=True)
typ, data = imap.search(None, "ALL")
ids = data[0].split()[-n:][::-1]
total = 0
for i in ids:
    typ, msg = imap.fetch(i, "(BODY.PEEK[])")
    total += len(msg[0][1])
imap.logout()
print(len(ids), total)
