#!/usr/bin/python3
"""Reads the window of the running brevlan through AT-SPI, as a screen reader
does.

  atspi_check.py tree          the frame and its controls, checked
  atspi_check.py listen FILE   writes the name changes of labels to FILE, one
                               a line, until FILE.stop exists
"""
import os
import sys
import time

import pyatspi
from gi.repository import GLib


def find_frame():
    """The frame of the application brevlan, once it is there."""
    for _ in range(200):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "brevlan":
                for child in app:
                    if child is not None and child.getRole() == pyatspi.ROLE_FRAME:
                        return child
        time.sleep(0.1)
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def check_tree():
    failures = []
    frame = find_frame()
    if frame is None:
        print("atspi_check: no frame of brevlan on the accessibility bus")
        return 1
    if frame.name != "Brevlan":
        failures.append("the frame is named %r" % frame.name)
    fx, fy, fw, fh = extents(frame)
    children = [child for child in frame if child is not None]

    def one(role, name):
        found = [c for c in children if c.getRole() == role and c.name == name]
        if len(found) != 1:
            failures.append("%d %s named %r" % (len(found), pyatspi.Role(role), name))
            return None
        return found[0]

    field = one(pyatspi.ROLE_TEXT, "Source ADIF file")
    if field is not None and labelled_by(field) != ["Source ADIF file:"]:
        failures.append("the field is labelled by %r" % labelled_by(field))
    one(pyatspi.ROLE_LIST, "Calls with one QSO only")
    one(pyatspi.ROLE_LIST, "Calls with multiple QSOs")
    for name in ("Browse", "Exit", "Start"):
        one(pyatspi.ROLE_PUSH_BUTTON, name)
    # What shows lies within the frame and says something: one credit line,
    # no empty label.
    credits = 0
    for child in children:
        if not showing(child):
            continue
        x, y, w, h = extents(child)
        if x < fx or y < fy or x + w > fx + fw or y + h > fy + fh:
            failures.append("%r shows outside the frame" % child.name)
        if child.getRole() == pyatspi.ROLE_LABEL:
            if not child.name:
                failures.append("an empty label shows")
            credits += child.name.startswith("Brevlan")
    if credits != 1:
        failures.append("%d credit lines show" % credits)
    for failure in failures:
        print("atspi_check: " + failure)
    if not failures:
        print("atspi_check: frame Brevlan, %d controls, the field and both lists named "
              "by their labels, nothing outside the frame shown" % len(children))
    return 1 if failures else 0


def listen(path):
    loop = GLib.MainLoop()
    with open(path, "w") as out:
        def on_event(event):
            try:
                if event.source is None or event.source.getRole() != pyatspi.ROLE_LABEL:
                    return
                out.write(event.source.name + "\n")
                out.flush()
            except GLib.Error:
                pass  # an object gone before it could be asked

        def stop_when_told():
            if os.path.exists(path + ".stop"):
                pyatspi.Registry.stop()
                return False
            return True

        pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")
        GLib.timeout_add(100, stop_when_told)
        open(path + ".ready", "w").close()
        pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["tree"]:
        sys.exit(check_tree())
    if len(sys.argv) == 3 and sys.argv[1] == "listen":
        sys.exit(listen(sys.argv[2]))
    print(__doc__)
    sys.exit(2)
