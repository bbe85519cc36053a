"""scripts/soak as a module, for the tests of its verdicts (it has no .py ending)."""
import importlib.machinery
import importlib.util
import os

SOAK = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "scripts", "soak")

_loader = importlib.machinery.SourceFileLoader("soak", SOAK)
soak = importlib.util.module_from_spec(importlib.util.spec_from_loader("soak", _loader))
_loader.exec_module(soak)
