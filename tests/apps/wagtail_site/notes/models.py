from wagtail.admin.panels import FieldPanel
from wagtail.fields import RichTextField
from wagtail.models import Page


class NotePage(Page):
    """A page whose body is edited with Draftail in the admin."""
    body = RichTextField(blank=True)

    content_panels = Page.content_panels + [FieldPanel("body")]
