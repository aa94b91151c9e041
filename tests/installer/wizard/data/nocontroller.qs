function Something()
{
}
