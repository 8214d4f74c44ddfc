"""Builds the extension module with CMake against the installed watchlayer
libraries (found through their CMake package configs: set CMAKE_PREFIX_PATH
to their install prefix when it is not a standard one)."""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", ext.name.rpartition(".")[2],
                        "-j", str(os.cpu_count() or 1)], check=True)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build, "watchlayer", os.path.basename(target)), target)


setup(ext_modules=[Extension("watchlayer._watchlayer", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
