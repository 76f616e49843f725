#!/usr/bin/python3
# A stand-in Secret Service on the test's private session bus: the part of the
# org.freedesktop.Secret API that libsecret's password store/lookup/clear use (plain sessions,
# one in-memory collection), answering every store, search and delete only after --delay
# seconds, like a slow or locked keyring. A real D-Bus peer, not a mock of the client.
# Writes "ready" to stdout once it owns org.freedesktop.secrets.
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BASE = "/org/freedesktop/secrets"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Store:
    def __init__(self):
        self.items = {}  # path -> (attributes, secret bytes)
        self.next = 1


class Item(dbus.service.Object):
    def __init__(self, bus, path, store):
        super().__init__(bus, path)
        self.store = store

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        attributes, _ = self.store.items[self._object_path]
        return {"Locked": False, "Attributes": dbus.Dictionary(attributes, signature="ss"), "Label": "item"}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(ITEM_IFACE, in_signature="", out_signature="o",
                         async_callbacks=("reply", "error"))
    def Delete(self, reply, error):
        def done():
            self.store.items.pop(self._object_path, None)
            self.remove_from_connection()
            reply("/")
            return False
        GLib.timeout_add(int(DELAY * 1000), done)


class Collection(dbus.service.Object):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, bus, store):
        super().__init__(bus, BASE + "/collection/login")
        self.add_to_connection(bus, BASE + "/aliases/default")
        self.bus = bus
        self.store = store

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Items": dbus.Array(list(self.store.items), signature="o"), "Locked": False, "Label": "Login"}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo",
                         async_callbacks=("reply", "error"))
    def CreateItem(self, properties, secret, replace, reply, error):
        attributes = dict(properties.get(ITEM_IFACE + ".Attributes", {}))

        def done():
            for path, (attrs, _) in list(self.store.items.items()):
                if replace and attrs == attributes:
                    self.store.items[path] = (attrs, bytes(secret[2]))
                    reply(path, "/")
                    return False
            path = BASE + "/collection/login/" + str(self.store.next)
            self.store.next += 1
            self.store.items[path] = (attributes, bytes(secret[2]))
            Item(self.bus, path, self.store)
            reply(path, "/")
            return False
        GLib.timeout_add(int(DELAY * 1000), done)


class Service(dbus.service.Object):
    def __init__(self, bus, store):
        super().__init__(bus, BASE)
        self.store = store
        self.sessions = 0

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Collections": dbus.Array([BASE + "/collection/login"], signature="o")}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, data):
        if algorithm != "plain":
            raise NotSupported("only plain sessions here")
        self.sessions += 1
        return dbus.String("", variant_level=1), BASE + "/session/" + str(self.sessions)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao",
                         async_callbacks=("reply", "error"))
    def SearchItems(self, attributes, reply, error):
        wanted = dict(attributes)

        def done():
            found = [p for p, (attrs, _) in self.store.items.items()
                     if all(attrs.get(k) == v for k, v in wanted.items())]
            reply(dbus.Array(found, signature="o"), dbus.Array([], signature="o"))
            return False
        GLib.timeout_add(int(DELAY * 1000), done)

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return dbus.Array(objects, signature="o"), "/"

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        out = {}
        for path in items:
            if path in self.store.items:
                secret = self.store.items[path][1]
                out[path] = (session, dbus.ByteArray(b""), dbus.ByteArray(secret), "text/plain")
        return dbus.Dictionary(out, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return BASE + "/collection/login" if name == "default" else "/"


parser = argparse.ArgumentParser()
parser.add_argument("--delay", type=float, default=5.0)
DELAY = parser.parse_args().delay

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
store = Store()
service = Service(bus, store)
collection = Collection(bus, store)
name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
print("ready", flush=True)
GLib.MainLoop().run()
