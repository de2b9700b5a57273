"""Shared fixtures of the Python tests."""
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """Directory of the files zefcu_write_samples wrote (ctest names it)."""
    writer = os.environ.get("ZEFCU_WRITE_SAMPLES")
    if not writer:
        pytest.skip("ZEFCU_WRITE_SAMPLES names the sample writer; ctest sets it")
    out = tmp_path_factory.mktemp("samples")
    subprocess.run([writer, str(out)], check=True)
    return out
