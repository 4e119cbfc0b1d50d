-- One profile row per account: the device address, the recent sessions with the
-- contacts, and the session token of the installation that signed in last.
-- The front end only reads and updates the own row; rows are created here, by the
-- trigger on auth.users, and go away with their user.

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  unique_address text,
  recent_sessions jsonb,
  active_session_token text
);

alter table public.profiles enable row level security;

create policy "Users read their own profile"
  on public.profiles for select to authenticated
  using ((select auth.uid()) = id);

create policy "Users update their own profile"
  on public.profiles for update to authenticated
  using ((select auth.uid()) = id)
  with check ((select auth.uid()) = id);

-- The hosted backend grants every table in "public" to the API roles by default.
-- Only reading and updating the data columns is allowed here: nobody inserts,
-- deletes or changes a row's id through the API, whatever the policies say.
revoke all on table public.profiles from anon, authenticated;
grant select on table public.profiles to authenticated;
grant update (unique_address, recent_sessions, active_session_token) on table public.profiles to authenticated;

create function public.create_profile_for_new_user()
  returns trigger
  language plpgsql
  security definer
  set search_path = ''
as $$
begin
  insert into public.profiles (id) values (new.id);
  return new;
end;
$$;

revoke all on function public.create_profile_for_new_user() from public;

create trigger create_profile_after_signup
  after insert on auth.users
  for each row execute function public.create_profile_for_new_user();

-- Change notifications: the hosted backend delivers changes of the tables in this
-- publication. A plain PostgreSQL has no such publication yet, so it is made here.
do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
  if not exists (
    select 1 from pg_publication_tables
    where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = 'profiles'
  ) then
    alter publication supabase_realtime add table public.profiles;
  end if;
end;
$$;
