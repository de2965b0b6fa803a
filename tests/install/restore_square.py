"""The C example's square, restored from Python through ctypes on numpy
arrays: python3 restore_square.py <path of the installed libkest64.so>"""
import ctypes
import sys

import numpy as np

lib = ctypes.CDLL(sys.argv[1])
image = np.ctypeslib.ndpointer(np.float32, ndim=2, flags="C_CONTIGUOUS")
f, i, b = ctypes.c_float, ctypes.c_int, ctypes.c_bool
restore = lib.kestPreconditionDicBlocked
restore.restype = i
restore.argtypes = [image, image, i, i, i, i, i, b, b, i, f, f, f, f, f, f, f,
                    ctypes.c_void_p, ctypes.c_void_p]

square = np.zeros((50, 50), np.float32)
square[17:33, 17:33] = 1  # the square of the C example, one pixel of margin more
observed = np.ascontiguousarray(square[:-2, :-2] - square[2:, 2:])
height, width = observed.shape
restored = np.empty_like(observed)
status = restore(restored, observed, width, height, 0, 0, 0, False, False,
                 10000, 1e-6, 1.0, 0.2, 0.001, 0.5, 1.0, 45.0, None, None)
print(f"status {status}: inside {restored[24, 24]:.3f}, outside {restored[4, 4]:.3f}")
sys.exit(0 if status == 0 and restored[24, 24] > restored[4, 4] else 1)
