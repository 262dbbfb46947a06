#!/usr/bin/python3
"""A stand-in desktop portal (org.freedesktop.portal.Desktop) with a ScreenCast interface that
misbehaves as the test asks, for the failures a real desktop seldom shows on demand.

  fake_screencast_portal.py MODE [NODE]
    cancel        Start answers "cancelled by the user"
    refuse        Start answers "ended another way"
    silent        Start never answers
    hang          CreateSession never returns
    no-windows    offers monitors only; Start answers as "cancel" would
    stream        Start answers with the PipeWire node NODE (a stream the test produces), and
                  OpenPipeWireRemote with a connection to the PipeWire daemon of XDG_RUNTIME_DIR
It offers no GlobalShortcuts interface. The options SelectSources got can be read back with
  org.example.FakeScreenCast.Selected() -> a{sv}
and every open session ends, as when the user stops it from the desktop, with
  org.example.FakeScreenCast.CloseSessions()
"""
import os
import socket
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"


def sender_path(kind, sender, token):
    return "%s/%s/%s/%s" % (PATH, kind, sender[1:].replace(".", "_"), token)


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    is_open = True

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.is_open = False
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="a{sv}")
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, mode, node):
        super().__init__(bus, PATH)
        self.bus, self.mode, self.node, self.selected, self.sessions = bus, mode, node, {}, []

    def respond(self, path, code, results, delay_ms=5):
        request = Request(self.bus, path)

        def send():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(delay_ms, send)
        return dbus.ObjectPath(path)

    @dbus.service.method(SCREENCAST, in_signature="a{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def CreateSession(self, options, sender, reply, error):
        if self.mode == "hang":
            return
        session = sender_path("session", sender, options["session_handle_token"])
        self.sessions.append(Session(self.bus, session))
        reply(self.respond(sender_path("request", sender, options["handle_token"]), 0,
                           {"session_handle": dbus.String(session)}))

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender):
        self.selected = dict(options)
        return self.respond(sender_path("request", sender, options["handle_token"]), 0, {})

    @dbus.service.method(SCREENCAST, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender):
        path = sender_path("request", sender, options["handle_token"])
        if self.mode == "silent":
            Request(self.bus, path)
            return dbus.ObjectPath(path)
        if self.mode == "stream":
            stream = dbus.Struct((dbus.UInt32(self.node), dbus.Dictionary(
                {"size": dbus.Struct((dbus.Int32(320), dbus.Int32(240))), "source_type": dbus.UInt32(1)},
                signature="sv")))
            return self.respond(path, 0, {"streams": dbus.Array([stream], signature="(ua{sv})")})
        return self.respond(path, 2 if self.mode == "refuse" else 1, {})

    @dbus.service.method(SCREENCAST, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        remote = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        remote.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fd = dbus.types.UnixFd(remote)
        remote.close()
        return fd

    @dbus.service.method("org.example.FakeScreenCast", in_signature="", out_signature="")
    def CloseSessions(self):
        for session in self.sessions:
            if session.is_open:
                session.Closed(dbus.Dictionary({}, signature="sv"))
                session.Close()
        self.sessions = []

    @dbus.service.method("org.example.FakeScreenCast", in_signature="", out_signature="a{sv}")
    def Selected(self):
        return dbus.Dictionary(self.selected, signature="sv")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        values = self.GetAll(interface)
        if prop not in values:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return values[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SCREENCAST:
            raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.InvalidArgs")
        kinds = 1 if self.mode == "no-windows" else 3
        return dbus.Dictionary({"AvailableSourceTypes": dbus.UInt32(kinds), "AvailableCursorModes": dbus.UInt32(7),
                                "version": dbus.UInt32(4)}, signature="sv")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Portal(bus, sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)  # released when dropped
    print("fake screencast portal ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
