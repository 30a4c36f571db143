"""Readies a migrated site for the Draftail rows: an editor who may use the
admin, a page whose body is empty and one whose body holds two paragraphs,
and a signed-in session for the browser. Prints them as one JSON line."""
import json

from django.conf import settings
from django.contrib.auth import BACKEND_SESSION_KEY, HASH_SESSION_KEY, SESSION_KEY, get_user_model
from django.contrib.sessions.backends.db import SessionStore
from django.core.management.base import BaseCommand
from wagtail.models import Page

from notes.models import NotePage

HOLDING = "<p>Old first paragraph.</p><p>Old second paragraph.</p>"


class Command(BaseCommand):
    def handle(self, *args, **options):
        user = get_user_model().objects.create_superuser("editor", "editor@example.invalid", None)
        home = Page.objects.get(depth=1).get_children().first()
        pages = {}
        for name, body in (("empty", ""), ("holding", HOLDING)):
            page = home.add_child(instance=NotePage(title=f"Note {name}", slug=f"note-{name}", body=body))
            pages[name] = page.pk
        session = SessionStore()
        session[SESSION_KEY] = str(user.pk)
        session[BACKEND_SESSION_KEY] = settings.AUTHENTICATION_BACKENDS[0]
        session[HASH_SESSION_KEY] = user.get_session_auth_hash()
        session.create()
        self.stdout.write(json.dumps({"session": session.session_key, "pages": pages,
                                      "cookie": settings.SESSION_COOKIE_NAME}))
