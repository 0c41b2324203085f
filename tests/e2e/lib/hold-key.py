"""Holds a global key grab on the X display, the way another program's shortcut does.

Usage: hold-key.py KEYSYM MODIFIER_MASK. Prints "held" once the grab is in place and
keeps it until its standard input closes.
"""
import ctypes
import sys

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                       ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the X display")
root = x.XDefaultRootWindow(display)
code = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
mask = int(sys.argv[2])
LOCK, NUM_LOCK, GRAB_ASYNC = 2, 16, 1
for lock in (0, LOCK, NUM_LOCK, LOCK | NUM_LOCK):
    x.XGrabKey(display, code, mask | lock, root, 0, GRAB_ASYNC, GRAB_ASYNC)
x.XSync(display, 0)
print("held", flush=True)
sys.stdin.read()
